/*
 * Chooses the public server a launch joins. find_launch_server runs a location scan, loads the
 * city list, narrows the scan rows to candidate cities with candidate_rows, then reads up to
 * kPublicPageLimit pages of Roblox's public servers into an index by id. For each of the first
 * kCitiesAsked candidates it asks the server-location service for that city's servers and keeps
 * only ids that are also in the index; the first city with an open match decides. Ids from both
 * sources are lower-cased, so the index look-up compares like with like.
 */
#include "servers/pick.h"

#include <fmt/format.h>

#include <unordered_map>

#include "core/logging.h"
#include "net/answer_reading.h"
#include "net/json_get.h"
#include "roblox/deeplink.h"
#include "roblox/web.h"
#include "servers/regions.h"
#include "util/text.h"

namespace corvyn::servers {

namespace {

// Failures for a single city are logged under the servers logger, and a failed later public page
// under the web logger.
const core::Logger pick_log{"corvyn::servers"};
const core::Logger web_log{"corvyn::roblox::web"};

using json::Error;
using json::Field;
using json::Value;

using net::answers::read_list;
using net::answers::read_object;

tl::expected<PublicServer, Error> read_public_server(const Value& value) {
    PublicServer server;
    const Field fields[] = {
        json::field_into("id", server.id, json::read_string, true),
        json::field_into("playing", server.playing, json::read_u32),
        json::field_into("maxPlayers", server.max_players, json::read_u32),
    };
    if (auto read = read_object(value, "PublicServer", fields); !read) return tl::unexpected(read.error());
    return server;
}

tl::expected<RegionServer, Error> read_region_server(const Value& value) {
    RegionServer server;
    const Field fields[] = {
        json::field_into("server_id", server.server_id, json::read_string, true),
        json::field_into("ip_address", server.ip_address, json::read_string),
        json::field_into("city", server.city, json::read_string),
        json::field_into("first_seen", server.first_seen,
                         [](const Value& v) { return json::read_optional<std::string>(v, json::read_string); }),
    };
    if (auto read = read_object(value, "RegionServer", fields); !read) return tl::unexpected(read.error());
    return server;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The candidate cities, in scan order: the rows of the target when the mode is region and some
// match, else those within 30 ms of the best ping (every row when none has a ping).
std::vector<const ScanRow*> candidate_rows(const std::vector<ScanRow>& rows, std::span<const Datacenter> list,
                                           config::ServerPickMode mode, std::string_view region,
                                           bool& fallback) {
    std::vector<const ScanRow*> candidates;
    // The flag is reset on every call and is raised only when the region mode matched no row and
    // the ping rule took over.
    fallback = false;
    if (mode == config::ServerPickMode::Region) {
        for (const auto& row : rows)
            if (row_matches_server_target(list, region, row)) candidates.push_back(&row);
        if (!candidates.empty()) return candidates;
        fallback = true;
    }
    // Needs at least one row, which find_launch_server ensures. The first row's ping is the
    // reference the spread is measured from.
    const std::optional<uint32_t> best = rows.front().ms;
    // Example: if the first row is 40 ms, rows up to 70 ms are candidates. A row with no ping is
    // dropped unless the first row also has none, in which case every row is a candidate. The sum
    // is widened to 64 bits so a ping near the uint32 limit can't wrap.
    for (const auto& row : rows) {
        if (!best)
            candidates.push_back(&row);
        else if (row.ms && uint64_t{*row.ms} <= uint64_t{*best} + kCandidateSpreadMs)
            candidates.push_back(&row);
    }
    return candidates;
}

}  // namespace

tl::expected<PublicServerPage, Error> parse_public_server_page(const Value& value) {
    PublicServerPage page;
    const Field fields[] = {
        json::field_into("nextPageCursor", page.next_page_cursor,
                         [](const Value& v) { return json::read_optional<std::string>(v, json::read_string); }),
        json::field_into("data", page.data, [](const Value& v) { return read_list<PublicServer>(v, read_public_server); },
                         true),
    };
    if (auto read = read_object(value, "PublicServerPage", fields); !read) return tl::unexpected(read.error());
    return page;
}

tl::expected<RegionServerList, Error> parse_region_server_list(const Value& value) {
    RegionServerList list;
    const Field fields[] = {json::field_into(
        "servers", list.servers, [](const Value& v) { return read_list<RegionServer>(v, read_region_server); })};
    if (auto read = read_object(value, "RegionServerList", fields); !read) return tl::unexpected(read.error());
    return list;
}

bool is_server_uuid(std::string_view text) {
    // Example: "123e4567-e89b-12d3-a456-426614174000" passes. Dashes must sit exactly at offsets
    // 8, 13, 18 and 23, and either hex case is accepted.
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

tl::expected<std::vector<PublicServer>, std::string> fetch_public_servers(
    net::HttpClient& client, std::string_view games_base, uint64_t place_id, int page_limit,
    std::stop_token stop) {
    std::vector<PublicServer> list;
    std::optional<std::string> cursor;
    // Pages count from 1; a page_limit of zero or less returns an empty list without any request.
    for (int page = 1; page <= page_limit; ++page) {
        std::string url =
            fmt::format("{}/v1/games/{}/servers/Public?limit=100&excludeFullGames=true", games_base, place_id);
        // The cursor from the previous answer is form-encoded before it goes into the query.
        if (cursor) url += "&cursor=" + roblox::form_urlencode(*cursor);
        auto answer = net::get_json<PublicServerPage>(client, url, parse_public_server_page, stop);
        if (!answer) {
            // Only the first page's failure is returned; after that, the servers already read are
            // worth more than the error.
            if (page == 1) return tl::unexpected(std::move(answer.error()));
            web_log.debug("Stopped reading the server list: {}", answer.error());
            break;
        }
        for (auto& server : answer->data) {
            // Lower-cased to match the ids fetch_region_servers produces, which find_launch_server
            // looks up in its index.
            server.id = util::ascii_lower(server.id);
            list.push_back(std::move(server));
        }
        // A missing or empty cursor marks the last page.
        if (!answer->next_page_cursor || answer->next_page_cursor->empty()) break;
        cursor = std::move(answer->next_page_cursor);
    }
    return list;
}

tl::expected<std::vector<RegionServer>, std::string> fetch_region_servers(
    net::HttpClient& client, std::string_view base, uint64_t place_id, std::string_view country_code,
    std::string_view city, std::stop_token stop) {
    // Country code and city are form-encoded, since city names may hold spaces or other characters
    // that need escaping.
    const std::string url = fmt::format("{}/v1/servers/region?place_id={}&country={}&city={}&limit=100", base,
                                        place_id, roblox::form_urlencode(country_code), roblox::form_urlencode(city));
    auto answer = net::get_json<RegionServerList>(client, url, parse_region_server_list, stop);
    if (!answer) return tl::unexpected(std::move(answer.error()));
    std::vector<RegionServer> usable;
    for (auto& server : answer->servers) {
        // Only a real server id may become the launch's server.
        if (!is_server_uuid(server.server_id) || !roblox::is_dotted_ipv4(server.ip_address)) continue;
        // The id is lower-cased only after the UUID check, which accepts either case.
        server.server_id = util::ascii_lower(server.server_id);
        usable.push_back(std::move(server));
    }
    return usable;
}

const Datacenter* find_datacenter_for_row(std::span<const Datacenter> list, const ScanRow& row) {
    // The row's city is lower-cased once; the size check cheaply rules out most cities before each
    // one is lower-cased, since ASCII lower-casing keeps the length.
    const std::string city = util::ascii_lower(row.city);
    for (const auto& d : list)
        if (d.country_code == row.country_code && d.city.size() == row.city.size() && util::ascii_lower(d.city) == city)
            return &d;
    return nullptr;
}

bool row_matches_server_target(std::span<const Datacenter> list, std::string_view region, const ScanRow& row) {
    const Datacenter* d = find_datacenter_for_row(list, row);
    if (!d) return false;
    // A region text that parses as a city key must match the country code and city exactly, case
    // included; any other text is compared with the region name the datacenter's country and
    // region map to.
    if (auto key = parse_city_key(region)) return d->country_code == key->first && d->city == key->second;
    return region_for_location(d->country_code, d->region) == region;
}

tl::expected<session::ServerPick, std::string> find_launch_server(
    const ScanServices& services, std::string_view games_base, uint64_t place_id,
    config::ServerPickMode mode, std::string_view region, std::stop_token stop) {
    auto rows = scan_server_locations(services, place_id, false, stop);
    if (!rows) return tl::unexpected(std::move(rows.error()));
    // An empty scan fails here, which also keeps candidate_rows from reading the front of an empty
    // list.
    if (rows->empty()) return tl::unexpected(std::string(kNoServersSeen));

    auto list = load_datacenters(services.datacenters, services.client, services.server_location_base,
                                 services.datacenters_file, services.clock, stop);
    if (!list) return tl::unexpected(std::move(list.error()));

    bool fallback = false;
    const auto candidates = candidate_rows(*rows, *list, mode, region, fallback);

    auto servers = fetch_public_servers(services.client, games_base, place_id, kPublicPageLimit, stop);
    if (!servers) return tl::unexpected(std::move(servers.error()));
    std::unordered_map<std::string, const PublicServer*> index;
    // An id listed on more than one page keeps its later entry.
    for (const auto& server : *servers) index.insert_or_assign(server.id, &server);

    // The limit counts candidate positions, so a candidate skipped for lack of a datacenter still
    // uses up one of the kCitiesAsked slots.
    for (size_t i = 0; i < candidates.size() && i < kCitiesAsked; ++i) {
        // A stop ends the search with the usual failure text.
        if (stop.stop_requested()) break;
        const ScanRow& row = *candidates[i];
        const Datacenter* d = find_datacenter_for_row(*list, row);
        if (!d) continue;
        auto city = fetch_region_servers(services.client, services.server_location_base, place_id, d->country_code,
                                         d->city, stop);
        // One city's failure is logged and the search moves on to the next candidate.
        if (!city) {
            pick_log.info("RoValra servers in {}: {}", d->city, city.error());
            continue;
        }
        const PublicServer* winner = nullptr;
        // Only servers found in both lists count. Ties go to the later entry in the service's
        // order. Example: 10/12 and 11/12 pick 11/12; 12/12 is skipped as full.
        for (const auto& entry : *city) {
            auto found = index.find(entry.server_id);
            if (found == index.end()) continue;
            const PublicServer& server = *found->second;
            // A listed capacity of 0 says nothing about room, so such a server isn't taken.
            if (server.playing >= server.max_players) continue;
            if (!winner || server.playing >= winner->playing) winner = &server;
        }
        // The pick reports the scan row's city and ping, together with the winning server's id and
        // player counts.
        if (winner)
            return session::ServerPick{winner->id,      row.city,          row.country_code, row.ms,
                                       winner->playing, winner->max_players, fallback};
    }
    // When the region mode fell back to nearby cities, the error still names the region the user
    // asked for.
    if (fallback) return tl::unexpected(fmt::format("this game has no servers in {} right now", region_label(region)));
    return tl::unexpected(std::string(kNoOpenServerNearby));
}

}  // namespace corvyn::servers
