#include "playing/account.h"

#include <fmt/format.h>

#include "core/logging.h"

namespace corvyn::playing {

namespace {

const core::Logger account_log{"corvyn::playing"};

}  // namespace

void lookup_roblox_account(const PlayContext& ctx) {
    PlayState& play = ctx.play;
    const std::optional<uint64_t> id = play.player_id.get();
    if (!id) return;
    const std::optional<RobloxUser> known = play.player_info.get();
    // Skips the request when the stored user already matches the id, so repeated calls don't fetch
    // again.
    if (known && known->id == *id) return;
    auto user = roblox::fetch_roblox_user(ctx.web_client, ctx.endpoints, *id);
    if (!user) {
        account_log.info("Couldn't look up the Roblox account name: {}", user.error());
        return;
    }
    play.player_info.set(std::move(*user));
    ctx.events.emit("roblox://player", serialize_player_json(build_player_payload(play)));
}

std::optional<Player> build_player_payload(const PlayState& play) {
    const std::optional<uint64_t> id = play.player_id.get();
    if (!id) return std::nullopt;
    Player player;
    player.id = *id;
    // A stored user from an earlier account is dropped rather than shown under the new id.
    if (auto info = play.player_info.get(); info && info->id == *id) player.info = std::move(info);
    player.profile_url = fmt::format("{}/users/{}/profile", roblox::kRobloxWebSite, *id);
    return player;
}

void write_player(json::Writer& w, const std::optional<Player>& player) {
    if (!player) {
        // No known id is written as JSON null, not as an empty object.
        w.null();
        return;
    }
    w.begin_object();
    w.key("id").unsigned_integer(player->id);
    w.key("info");
    if (player->info) {
        w.begin_object();
        w.key("id").unsigned_integer(player->info->id);
        w.key("name").string(player->info->name);
        w.key("displayName").string(player->info->display_name);
        w.end_object();
    } else {
        w.null();
    }
    w.key("profileUrl").string(player->profile_url);
    w.end_object();
}

std::string serialize_player_json(const std::optional<Player>& player) {
    json::Writer w;
    write_player(w, player);
    return w.take();
}

}  // namespace corvyn::playing
