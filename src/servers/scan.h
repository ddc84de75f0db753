#pragma once

// The server scan: one row per Roblox server city with its region, a ping (measured at a cloud
// region close by, or estimated from the user's fitted location) and, for a game, how many of its
// servers run there; cities with a ping first, nearest first.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/cloud_ping.h"
#include "net/http_client.h"
#include "servers/datacenters.h"

namespace corvyn::servers {

struct ScanRow {
    std::string key;  // city key
    std::string city;
    std::string country_code;
    std::string_view region;  // a region id from the table
    std::string region_label;
    std::optional<uint32_t> ms;
    bool measured = false;
    uint32_t servers = 0;
    bool operator==(const ScanRow&) const = default;
};

inline constexpr double kMeasuredRadiusKm = 160.0;
inline constexpr std::string_view kNoTestEndpoints =
    "Corvyn couldn't reach any of the test endpoints. Check your internet connection.";

// Everything a scan works with.
struct ScanServices {
    net::HttpClient& client;
    std::string server_location_base;
    DatacenterCache& datacenters;
    net::PingCache& pings;
    std::filesystem::path datacenters_file;
    const net::PingSetup& ping_setup;
    const util::Clock& clock;
    net::BlockingRunner blocking;
};

// A game's servers per city name (totals over all regions), ordered by name.
using CityCounts = std::map<std::string, uint32_t>;
CityCounts city_counts(const ServerCounts& counts);

// The nearest region with a ping: its distance and ping.
struct NearestRegion {
    double distance_km = 0;
    double ms = 0;
};
// A city's ping estimate and whether it counts as measured: the nearest region's ping plus a
// hundredth of its distance within 160 km, else the fit's estimate, else none.
struct PingEstimate {
    double ms = 0;
    bool measured = false;
};
std::optional<PingEstimate> city_ping_estimate(std::optional<NearestRegion> nearest,
                                               const std::optional<net::UserLocationFit>& fit,
                                               double latitude, double longitude);
// Whole milliseconds: rounded half away from zero, at least 1, at most 4294967295.
uint32_t whole_ms(double estimate);

// The row of one city; none when the scan has counts and the city has no server in them.
std::optional<ScanRow> estimate_city_ping(const CityCounts* counts, std::span<const net::RegionPing> pings,
                                          const std::optional<net::UserLocationFit>& fit,
                                          const Datacenter& datacenter);

// Rows with a ping first, by ping, then by servers (most first), else in list order.
void sort_scan_rows(std::vector<ScanRow>& rows);

tl::expected<std::vector<ScanRow>, std::string> scan_server_locations(const ScanServices& services,
                                                                      std::optional<uint64_t> place,
                                                                      bool refresh,
                                                                      std::stop_token stop = {});

std::string scan_rows_json(const std::vector<ScanRow>& rows);

}  // namespace corvyn::servers
