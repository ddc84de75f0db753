/*
 * Builds what Discord shows from the settings, the active profile and the current play.
 * compose_presence_activity copies the fields the settings allow into a PresenceActivity, and
 * activity_json turns that into the JSON activity object. The object has a game form when a game
 * is present and a launcher form otherwise, and both forms carry the buttons from
 * activity_buttons. first_chars cuts texts to 128 UTF-8 characters, and clamp_activity_text also
 * pads very short ones. The application id comes from a build-time override or the built-in value,
 * and it must be all ASCII digits.
 */
#include "discord/activity.h"

#include <algorithm>


#ifndef CORVYN_DISCORD_APPLICATION_ID
// Empty unless the build defines it, in which case application_id_from falls back to the built-in
// id.
#define CORVYN_DISCORD_APPLICATION_ID ""
#endif

namespace corvyn::discord {

namespace {

// Used only when the override is empty after trimming.
constexpr std::string_view kBuiltInApplicationId = "1318204917562376192";
constexpr std::string_view kRobloxSite = "https://www.roblox.com";
constexpr std::string_view kCorvynPage = "https://corvyn.app/corvyn";
// Counted in UTF-8 scalar values, not bytes.
constexpr size_t kMaxActivityChars = 128;

using Members = std::vector<std::pair<std::string, json::Value>>;

json::Value text(std::string_view value) { return json::Value::make_string(std::string(value)); }

std::string_view trim_white(std::string_view text) {
    // Strips only these six ASCII whitespace bytes from both ends, whatever the locale; other
    // bytes, non-ASCII spaces included, stay.
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && white(text.front())) text.remove_prefix(1);
    while (!text.empty() && white(text.back())) text.remove_suffix(1);
    return text;
}

// The first `limit` characters (UTF-8 scalar values) of the text.
std::string_view first_chars(std::string_view text, size_t limit, size_t& count) {
    // count reports how many characters the returned prefix holds, so callers learn the length
    // without a second pass.
    count = 0;
    size_t i = 0;
    while (i < text.size()) {
        // Checked before a character is consumed, so a limit of 0 yields an empty view and a text
        // of exactly `limit` characters is returned whole.
        if (count == limit) return text.substr(0, i);
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return text;
}

json::Value button(std::string_view label, std::string_view url) {
    return json::Value::make_object(Members{{"label", text(label)}, {"url", text(url)}});
}

}  // namespace

bool is_application_id(std::string_view text) {
    // At least one character and digits only: "42" passes, while "" and "4 2" fail.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> application_id_from(std::string_view override_text) {
    std::string_view chosen = trim_white(override_text);
    // Only an empty override falls back; a non-empty invalid one yields none instead of the
    // built-in id, so " 42 " gives "42" and " abc " gives none.
    if (chosen.empty()) chosen = kBuiltInApplicationId;
    if (!is_application_id(chosen)) return std::nullopt;
    return std::string(chosen);
}

std::optional<std::string> discord_application_id() {
    return application_id_from(CORVYN_DISCORD_APPLICATION_ID);
}

std::string clamp_activity_text(std::string_view value) {
    size_t count = 0;
    std::string out(first_chars(value, kMaxActivityChars, count));
    // Pads any text under two characters: "" becomes two spaces and "a" becomes "a  "; longer
    // texts are only cut.
    if (count < 2) out += "  ";
    return out;
}

PresenceActivity compose_presence_activity(const PresenceInputs& inputs) {
    const config::DiscordSettings& discord = inputs.discord;
    PresenceActivity activity;
    activity.profile_name = inputs.profile_name;
    const auto& played = inputs.play.game;
    // The game form needs both the setting and known game details; otherwise the activity stays in
    // the launcher form.
    if (discord.show_game && played) {
        PresenceGame game;
        game.name = played->name;
        game.creator = played->creator;
        game.icon_url = played->icon_url;
        if (discord.show_play_time)
            game.start = std::chrono::duration_cast<std::chrono::seconds>(played->joined_at.time_since_epoch()).count();
        activity.game = std::move(game);
        // A join link is built only for public servers, from the place id and the job id.
        if (discord.join_button && played->public_server)
            activity.join_url = std::string(kRobloxSite) + "/games/start?placeId=" +
                                std::to_string(played->place_id) + "&gameInstanceId=" + played->job_id;
    }
    // The profile link depends only on its setting and a signed-in account, so it also appears in
    // the launcher form.
    if (discord.profile_button && inputs.play.account_id)
        activity.profile_url =
            std::string(kRobloxSite) + "/users/" + std::to_string(*inputs.play.account_id) + "/profile";
    activity.roblox_running = inputs.roblox_running;
    activity.show_profile = discord.show_profile;
    activity.show_roblox_status = discord.show_roblox_status;
    return activity;
}

json::Value activity_buttons(const PresenceActivity& activity) {
    std::vector<json::Value> buttons;
    if (activity.join_url) buttons.push_back(button("Join server", *activity.join_url));
    if (activity.profile_url) buttons.push_back(button("Roblox profile", *activity.profile_url));
    // Keeps the list at one or two buttons: with both links nothing is added, and with one or none
    // the project page link is appended.
    if (buttons.size() < 2) buttons.push_back(button("Get Corvyn", kCorvynPage));
    return json::Value::make_array(std::move(buttons));
}

json::Value activity_json(const PresenceActivity& activity, int64_t launcher_start) {
    Members members;
    if (activity.game) {
        const PresenceGame& game = *activity.game;
        // Clamped once and reused for large_text and details.
        const std::string name = clamp_activity_text(game.name);
        members.emplace_back("assets", json::Value::make_object(Members{
                                           {"large_image", text(game.icon_url ? *game.icon_url : "corvyn")},
                                           {"large_text", text(name)},
                                           {"small_image", text("corvyn")},
                                           {"small_text", text("Playing with Corvyn")},
                                       }));
        members.emplace_back("buttons", activity_buttons(activity));
        members.emplace_back("details", text(name));
        members.emplace_back("instance", json::Value::make_bool(false));
        // The "by " prefix keeps this text at three or more characters, so it is never padded.
        members.emplace_back("state", text(clamp_activity_text("by " + game.creator)));
        if (game.start)
            members.emplace_back("timestamps",
                                 json::Value::make_object(Members{{"start", json::Value::make_int(*game.start)}}));
        return json::Value::make_object(std::move(members));
    }

    const std::string status = activity.roblox_running ? "Playing Roblox" : "In the launcher";
    const bool profile_shown = activity.show_profile && activity.profile_name;
    std::optional<std::string> state;
    // Picks the state text from the two settings: both give e.g. "Playing Roblox · Main profile",
    // one gives its own part alone, and neither leaves state out.
    if (activity.show_roblox_status && profile_shown)
        state = status + " · " + *activity.profile_name + " profile";
    else if (activity.show_roblox_status)
        state = status;
    else if (profile_shown)
        state = *activity.profile_name + " profile";

    Members assets{{"large_image", text("corvyn")}, {"large_text", text("Corvyn · Roblox, tuned and verified")}};
    if (activity.show_roblox_status) {
        // The small image and its text appear only when the Roblox status is shown.
        assets.emplace_back("small_image", text(activity.roblox_running ? "playing" : "idle"));
        assets.emplace_back("small_text", text(status));
    }
    members.emplace_back("assets", json::Value::make_object(std::move(assets)));
    members.emplace_back("buttons", activity_buttons(activity));
    members.emplace_back("details", text("Using Corvyn"));
    members.emplace_back("instance", json::Value::make_bool(false));
    if (state) {
        size_t count = 0;
        // Cut to 128 characters but not padded, unlike the game form's texts; the "·" counts as
        // one character.
        members.emplace_back("state", text(first_chars(*state, kMaxActivityChars, count)));
    }
    // The launcher form always carries launcher_start as its start time, while the game form has
    // one only when play time is shown.
    members.emplace_back("timestamps",
                         json::Value::make_object(Members{{"start", json::Value::make_int(launcher_start)}}));
    return json::Value::make_object(std::move(members));
}

}  // namespace corvyn::discord
