#include "playing/now_playing.h"

#include <fmt/format.h>

namespace corvyn::playing {

// Example: city "Paris" with code "FR" gives "Paris, FR". An empty city gives country_name alone,
// which may itself be empty.
std::string format_server_location(const ServerLocation& location) {
    if (!location.city.empty()) return location.city + ", " + location.country_code;
    return location.country_name;
}

GameInfo clone_game_info(const GameInfo& info) { return info; }

std::optional<std::string> join_url_for(uint64_t place_id, std::string_view job_id,
                                        roblox::ServerKind kind) {
    // The job id goes in as is. Example: place 123 with job abc gives
    // {site}/games/start?placeId=123&gameInstanceId=abc.
    if (kind != roblox::ServerKind::Public) return std::nullopt;
    return fmt::format("{}/games/start?placeId={}&gameInstanceId={}", roblox::kRobloxWebSite,
                       place_id, job_id);
}

std::string page_url_for(uint64_t place_id) {
    return fmt::format("{}/games/{}", roblox::kRobloxWebSite, place_id);
}

std::optional<NowPlaying> build_now_playing(const PlayState& play) {
    // Copying the session releases its lock before the caches are read.
    std::optional<GameSession> session = play.now_playing.get();
    if (!session) return std::nullopt;
    NowPlaying now;
    now.place_id = session->place_id;
    now.universe_id = session->universe_id;
    now.job_id = session->job_id;
    now.kind = session->kind;
    now.joined_at = session->joined_at;
    // A cache miss leaves game empty until resolve_joined_game fills the cache and emits again.
    if (session->universe_id) now.game = play.game_cache.find(*session->universe_id);
    if (session->server_address)
        if (auto location = play.location_cache.find(*session->server_address))
            now.location = format_server_location(*location);
    // page_url is always set, but join_url only for public servers.
    now.join_url = join_url_for(session->place_id, session->job_id, session->kind);
    now.page_url = page_url_for(session->place_id);
    return now;
}

void emit_now_playing(const PlayState& play, core::EventSink& events) {
    events.emit("roblox://activity", serialize_now_playing_json(build_now_playing(play)));
}

void clear_ended_session(PlayState& play, core::EventSink& events) {
    // take() empties the card under its lock, so only the first caller after a play ended emits
    // the null.
    if (play.ended.take()) events.emit("roblox://ended", "null");
}

namespace {

void optional_u64(json::Writer& w, const std::optional<uint64_t>& value) {
    // A missing id is written as null rather than left out, so the key is always present.
    value ? w.unsigned_integer(*value) : w.null();
}

void write_game(json::Writer& w, const GameInfo& game) {
    w.begin_object();
    w.key("universeId").unsigned_integer(game.universe_id);
    w.key("rootPlaceId").unsigned_integer(game.root_place_id);
    w.key("name").string(game.name);
    w.key("creator").string(game.creator);
    w.key("iconUrl").optional_string(game.icon_url);
    w.end_object();
}

}  // namespace

void write_now_playing(json::Writer& w, const std::optional<NowPlaying>& now) {
    // No session is written as a bare null, which is what the page gets when nothing is being
    // played.
    if (!now) {
        w.null();
        return;
    }
    w.begin_object();
    w.key("placeId").unsigned_integer(now->place_id);
    w.key("universeId");
    optional_u64(w, now->universe_id);
    w.key("jobId").string(now->job_id);
    w.key("kind").string(roblox::server_kind_text(now->kind));
    // joinedAt is the session's join time as an RFC 3339 string.
    w.key("joinedAt").string(util::format_rfc3339(now->joined_at));
    w.key("game");
    if (now->game)
        write_game(w, *now->game);
    else
        w.null();
    w.key("location").optional_string(now->location);
    w.key("joinUrl").optional_string(now->join_url);
    w.key("pageUrl").string(now->page_url);
    w.end_object();
}

// Unlike the now-playing record, the ended card carries the name and icon itself and has no page
// link or location. playedSecs is an unsigned count of seconds.
void write_ended(json::Writer& w, const std::optional<Ended>& ended) {
    if (!ended) {
        w.null();
        return;
    }
    w.begin_object();
    w.key("placeId").unsigned_integer(ended->place_id);
    w.key("universeId");
    optional_u64(w, ended->universe_id);
    w.key("jobId").string(ended->job_id);
    w.key("kind").string(roblox::server_kind_text(ended->kind));
    w.key("name").optional_string(ended->name);
    w.key("iconUrl").optional_string(ended->icon_url);
    w.key("joinUrl").optional_string(ended->join_url);
    w.key("playedSecs").unsigned_integer(ended->played_secs);
    w.key("at").string(util::format_rfc3339(ended->at));
    w.end_object();
}

// The writer's default style gives the compact form used in events.
std::string serialize_now_playing_json(const std::optional<NowPlaying>& now) {
    json::Writer w;
    write_now_playing(w, now);
    return w.take();
}

std::string serialize_ended_json(const std::optional<Ended>& ended) {
    json::Writer w;
    write_ended(w, ended);
    return w.take();
}

}  // namespace corvyn::playing
