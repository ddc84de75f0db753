#pragma once

// Roblox's public web APIs and the server-location service, asked through the program's one
// HTTP client with the one JSON GET. The look-ups keep no state and log nothing: callers cache
// the answers and decide what a failure text becomes.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/endpoints.h"
#include "net/http_client.h"

namespace corvyn::roblox {

// Roblox's web site, for the links the page opens (game pages, joins, profiles). A build
// constant: test hosts move the web APIs, never these links.
inline constexpr std::string_view kRobloxWebSite = "https://www.roblox.com";
// The domain Roblox serves its images from; an icon URL must lie under it.
inline constexpr std::string_view kRobloxImageDomain = "rbxcdn.com";

inline constexpr std::string_view kNoSuchPlace = "that place doesn't exist";
inline constexpr std::string_view kGameUnavailable = "that game isn't available";
inline constexpr std::string_view kNotServerAddress = "not a server address";
inline constexpr std::string_view kUnknownServer = "RoValra doesn't know that server";

// A universe's details: name, root place and creator from the games API, the icon from the
// thumbnails API when a usable one was found.
struct GameInfo {
    uint64_t universe_id = 0;
    uint64_t root_place_id = 0;
    std::string name;
    std::string creator;
    std::optional<std::string> icon_url;
    bool operator==(const GameInfo&) const = default;
};

// Where a game server stands; each text is empty when the service leaves it out.
struct ServerLocation {
    std::string city;
    std::string region;
    std::string country_name;
    std::string country_code;
    bool operator==(const ServerLocation&) const = default;
};

// The account behind a user id, as the users API reports it.
struct RobloxUser {
    uint64_t id = 0;
    std::string name;
    std::string display_name;
    bool operator==(const RobloxUser&) const = default;
};

// The universe a place belongs to: GET {apis}/universes/v1/places/{placeId}/universe. A null or
// missing universe is "that place doesn't exist". The stop token abandons the request in flight.
tl::expected<uint64_t, std::string> lookup_place_universe(net::HttpClient& client,
                                                          std::string_view apis_base,
                                                          uint64_t place_id,
                                                          std::stop_token stop = {});

// The game of a universe from the games API, then its icon from the thumbnails API; an icon
// that can't be had leaves the icon out and is no failure. "that game isn't available" when the
// games answer doesn't list the universe.
tl::expected<GameInfo, std::string> fetch_game_info(net::HttpClient& client,
                                                    const net::Endpoints& endpoints,
                                                    uint64_t universe_id);

// The account of a user id, as the answer gives it (its id isn't compared with the one asked).
tl::expected<RobloxUser, std::string> fetch_roblox_user(net::HttpClient& client,
                                                        const net::Endpoints& endpoints,
                                                        uint64_t user_id);

// Where a game server stands. Anything but a plain dotted IPv4 address is "not a server address"
// without a request; a null or missing location is "RoValra doesn't know that server".
tl::expected<ServerLocation, std::string> locate_server(net::HttpClient& client,
                                                        const net::Endpoints& endpoints,
                                                        std::string_view address);

// A plain dotted IPv4 address: four parts of 0 to 255, no leading zeros, nothing else.
bool is_dotted_ipv4(std::string_view text);

// An https URL whose host lies under Roblox's image domain (a name in front of it required).
bool is_roblox_image_url(std::string_view url);

}  // namespace corvyn::roblox
