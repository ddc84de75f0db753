#pragma once

// What Discord shows: the activity composed from the settings, the active profile and the play,
// the messages to the presence thread, and the JSON "activity" object sent to Discord.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "util/json.h"
#include "util/time.h"

namespace corvyn::discord {

struct PresenceGame {
    std::optional<int64_t> start;  // Unix seconds (UTC) when the game was joined
    std::string name;
    std::string creator;
    std::optional<std::string> icon_url;
    bool operator==(const PresenceGame&) const = default;
};

// Two activities are equal when every field is; the thread drops one equal to the current one.
struct PresenceActivity {
    std::optional<PresenceGame> game;  // none: the launcher form
    std::optional<std::string> profile_name;
    std::optional<std::string> join_url;
    std::optional<std::string> profile_url;
    bool roblox_running = false;
    bool show_profile = false;
    bool show_roblox_status = false;
    bool operator==(const PresenceActivity&) const = default;
};

struct DiscordCommand {
    enum class Kind { Configure, Presence, Stop };
    Kind kind = Kind::Stop;
    bool enabled = false;                         // Configure
    std::optional<std::string> application_id;    // Configure
    PresenceActivity activity;                    // Presence

    static DiscordCommand configure(bool enabled, std::optional<std::string> application_id) {
        return {Kind::Configure, enabled, std::move(application_id), {}};
    }
    static DiscordCommand presence(PresenceActivity activity) {
        return {Kind::Presence, false, std::nullopt, std::move(activity)};
    }
    static DiscordCommand stop() { return {}; }
};

// The game being played with its cached details, and the signed-in account, as the now-playing
// records hold them.
struct PresencePlay {
    struct Game {
        std::string name;
        std::string creator;
        std::optional<std::string> icon_url;
        util::SysTime joined_at;
        uint64_t place_id = 0;
        std::string job_id;
        bool public_server = true;
    };
    // None while nothing is played, its universe isn't known or its details aren't cached.
    std::optional<Game> game;
    std::optional<uint64_t> account_id;
};

struct PresenceInputs {
    config::DiscordSettings discord;
    std::optional<std::string> profile_name;
    bool roblox_running = false;
    PresencePlay play;
};

PresenceActivity compose_presence_activity(const PresenceInputs& inputs);

// The application id: the build-time override when it is given (trimmed), else the built-in one;
// none when that text isn't all ASCII digits.
std::optional<std::string> discord_application_id();
std::optional<std::string> application_id_from(std::string_view override_text);
// A non-empty text of ASCII digits only.
bool is_application_id(std::string_view text);

json::Value activity_json(const PresenceActivity& activity, int64_t launcher_start);
json::Value activity_buttons(const PresenceActivity& activity);
// The first 128 characters; a result shorter than 2 characters gets two spaces appended.
std::string clamp_activity_text(std::string_view text);

}  // namespace corvyn::discord
