#pragma once

// What a launch opens, read from what the user typed or pasted, and the roblox:// launch link the
// player is started with. Everything here is a pure function of its input.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/problem.h"

namespace corvyn::json {
class Writer;
}

namespace corvyn::roblox {

// Roblox's share-link host and its website domain (bare, "www." and "web." are accepted).
inline constexpr std::string_view kShareLinkHost = "ro.blox.com";
inline constexpr std::string_view kWebsiteDomain = "roblox.com";

inline constexpr size_t kMaxLinkCodeLength = 64;
inline constexpr size_t kMaxLaunchDataBytes = 200;

// The refusal texts of the parser and the field checks.
inline constexpr std::string_view kLinkRefusal =
    "Paste a Roblox game link, a place ID, or a roblox:// link.";
inline constexpr std::string_view kTicketRefusal =
    "Website launch links contain a one-time login ticket and can't be reused. Paste the game's "
    "page link instead.";
inline constexpr std::string_view kPlaceIdRefusal = "That place ID isn't a valid number.";
inline constexpr std::string_view kServerIdRefusal = "The server ID must look like 1a2b3c4d-....";
inline constexpr std::string_view kLinkCodeRefusal = "That private server link code isn't valid.";
// "Launch data can be at most 200 bytes."
std::string launch_data_refusal();

// Start the Roblox player without a game.
struct AppTarget {
    bool operator==(const AppTarget&) const = default;
};

// Join a game. Optional fields are never empty texts.
struct ExperienceTarget {
    uint64_t place_id = 0;                          // never 0
    std::optional<std::string> game_instance_id;    // a lower-case 8-4-4-4-12 hexadecimal id
    std::optional<std::string> link_code;           // 1 to 64 ASCII digits
    std::optional<std::string> launch_data;         // 1 to 200 bytes
    bool operator==(const ExperienceTarget&) const = default;
};

// A Roblox share link, opened in the user's browser.
struct ShareLinkTarget {
    std::string url;  // the normalised link
    bool operator==(const ShareLinkTarget&) const = default;
};

using LaunchTarget = std::variant<AppTarget, ExperienceTarget, ShareLinkTarget>;

// Reads the user's text. A refusal is the invalid-input problem with the rule's message.
tl::expected<LaunchTarget, core::Problem> parse_launch_target(std::string_view text);

// The field checks every way of naming a game ends in; the error is the refusal message.
tl::expected<ExperienceTarget, std::string> validate_launch_target(
    std::string_view place, std::optional<std::string_view> server_id,
    std::optional<std::string_view> link_code, std::optional<std::string_view> launch_data);

// A server id in canonical form (lower-case 8-4-4-4-12 hexadecimal), or none when it isn't one.
std::optional<std::string> canonical_server_id(std::string_view text);

// The experience joined into a server picked from the web: the same place and launch data, that
// server, no link code. A server id that isn't a UUID is refused, so nothing from the web can add
// parts to the launch link.
tl::expected<ExperienceTarget, std::string> with_picked_server(const ExperienceTarget& target,
                                                               std::string_view server_id);

// The value of the first query pair of a URL query named `name` (ASCII case ignored), decoded as
// application/x-www-form-urlencoded; none when no pair has that name.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// A website link's place id, or the link refusal when it has none.
tl::expected<std::string, std::string> require_place_id(std::optional<std::string> value);

// "roblox://placeId=N" with "&gameInstanceId=", "&linkCode=" and "&launchData=" parts.
std::string build_launch_link(const ExperienceTarget& target);

// application/x-www-form-urlencoded, byte by byte: letters, digits and "*-._" stay, a space is
// "+", every other byte "%XX".
std::string form_urlencode(std::string_view bytes);

// The JSON form, tagged by "kind"; every key written, absent optionals as null.
void write_launch_target(json::Writer& writer, const LaunchTarget& target);
std::string launch_target_json(const LaunchTarget& target);

}  // namespace corvyn::roblox
