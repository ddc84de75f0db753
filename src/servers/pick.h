#pragma once

// The public server a launch joins when servers.pick asks for one: the fullest open public
// server in the best candidate city (the lowest-ping cities, or those of the chosen region or
// city), confirmed by both Roblox's public server list and RoValra's servers of that city.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "servers/scan.h"
#include "session/neighbours.h"
#include "util/json.h"

namespace corvyn::servers {

struct PublicServer {
    std::string id;
    uint32_t playing = 0;
    uint32_t max_players = 0;
    bool operator==(const PublicServer&) const = default;
};
struct PublicServerPage {
    std::optional<std::string> next_page_cursor;
    std::vector<PublicServer> data;
};
struct RegionServer {
    std::string server_id;
    std::string ip_address;
    std::string city;
    std::optional<std::string> first_seen;
    bool operator==(const RegionServer&) const = default;
};
struct RegionServerList {
    std::vector<RegionServer> servers;
};

inline constexpr int kPublicPageLimit = 3;
inline constexpr size_t kCitiesAsked = 6;
inline constexpr uint32_t kCandidateSpreadMs = 30;
inline constexpr std::string_view kNoServersSeen = "RoValra hasn't seen servers for this game yet";
inline constexpr std::string_view kNoOpenServerNearby = "no open server could be confirmed near you right now";

tl::expected<PublicServerPage, json::Error> parse_public_server_page(const json::Value& value);
tl::expected<RegionServerList, json::Error> parse_region_server_list(const json::Value& value);

// 8, 4, 4, 4 and 12 hexadecimal digits joined by "-".
bool is_server_uuid(std::string_view text);

// Up to `page_limit` pages of the place's public servers (ids lower-cased). A failed first page
// is the failure; a later one ends the list with what was read.
tl::expected<std::vector<PublicServer>, std::string> fetch_public_servers(
    net::HttpClient& client, std::string_view games_base, uint64_t place_id, int page_limit,
    std::stop_token stop = {});

// RoValra's servers of the place in one city: only entries with a UUID server id (lower-cased)
// and a dotted IPv4 address, in the service's order.
tl::expected<std::vector<RegionServer>, std::string> fetch_region_servers(
    net::HttpClient& client, std::string_view base, uint64_t place_id, std::string_view country_code,
    std::string_view city, std::stop_token stop = {});

// The row's city in the list: same country code, city equal ignoring ASCII case; the first one.
const Datacenter* find_datacenter_for_row(std::span<const Datacenter> list, const ScanRow& row);
// Whether the row lies in the region or city that servers.region names.
bool row_matches_server_target(std::span<const Datacenter> list, std::string_view region,
                               const ScanRow& row);

tl::expected<session::ServerPick, std::string> find_launch_server(
    const ScanServices& services, std::string_view games_base, uint64_t place_id,
    config::ServerPickMode mode, std::string_view region, std::stop_token stop = {});

}  // namespace corvyn::servers
