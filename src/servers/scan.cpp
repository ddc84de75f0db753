/*
 * Builds the server scan. It loads the server city list, optionally fetches one game's server
 * counts and folds them into per-city totals, and measures pings to the cloud regions. Then it
 * turns each city into a row with its region, an estimated ping and its server count. Rows come
 * from estimate_city_ping, which uses city_ping_estimate and whole_ms for the ping and regions.cpp
 * for the key, region and label. sort_scan_rows orders the rows, and scan_rows_json writes them
 * for the front end. Any failed fetch or measurement ends the scan with a text error before rows
 * are made.
 */
#include "servers/scan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "servers/regions.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace corvyn::servers {

namespace {

// The ceiling for both server totals and whole-millisecond pings.
constexpr uint32_t kMaxCount = std::numeric_limits<uint32_t>::max();

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The size check is a cheap early exit. Lowering ASCII letters keeps the length, so strings of
    // different sizes could never match anyway.
    return a.size() == b.size() && util::ascii_lower(a) == util::ascii_lower(b);
}

}  // namespace

CityCounts city_counts(const ServerCounts& counts) {
    CityCounts totals;
    // Absent counts give an empty map, not an error.
    if (!counts.counts) return totals;
    // The same city name in several regions adds into one total. Map keys keep their letter case,
    // so "Tokyo" and "tokyo" stay apart.
    for (const auto& [region, cities] : *counts.counts)
        for (const auto& [city, count] : cities) {
            uint32_t& total = totals[city];
            // A sum past the 32-bit range stays at its top.
            total = count > kMaxCount - total ? kMaxCount : total + count;
        }
    return totals;
}

std::optional<PingEstimate> city_ping_estimate(std::optional<NearestRegion> nearest,
                                               const std::optional<net::UserLocationFit>& fit,
                                               double latitude, double longitude) {
    // Within the radius, the nearest region's ping counts as measured, with one extra ms per 100
    // km: 20 ms at 120 km gives 21.2. Beyond 160 km that ping is ignored, even when no fit exists,
    // and the result is none.
    if (nearest && nearest->distance_km <= kMeasuredRadiusKm)
        return PingEstimate{nearest->ms + nearest->distance_km / 100.0, true};
    if (fit)
        return PingEstimate{fit->base + net::great_circle_km(latitude, longitude, fit->lat, fit->lon) / fit->speed,
                            false};
    return std::nullopt;
}

uint32_t whole_ms(double estimate) {
    const double rounded = std::round(estimate);
    // Written as !(x >= 1) so that NaN also lands on 1. Zero, negatives and 0.4 (which rounds to
    // 0) give 1, 2.5 gives 3, and infinity reaches the cap below.
    if (!(rounded >= 1.0)) return 1;
    if (rounded >= static_cast<double>(kMaxCount)) return kMaxCount;
    return static_cast<uint32_t>(rounded);
}

std::optional<ScanRow> estimate_city_ping(const CityCounts* counts, std::span<const net::RegionPing> pings,
                                          const std::optional<net::UserLocationFit>& fit,
                                          const Datacenter& datacenter) {
    uint32_t servers = 0;
    // A null `counts` means the scan isn't for a game. Every city then gets a row with 0 servers,
    // and no filtering happens.
    if (counts) {
        const std::string* name = nullptr;
        // Takes the first case-insensitive match in the map's byte order. A city missing from the
        // counts, or present with a 0 total, yields no row.
        for (const auto& [city, total] : *counts)
            if (equal_ignoring_ascii_case(city, datacenter.city)) {
                name = &city;
                servers = total;
                break;
            }
        if (!name || servers == 0) return std::nullopt;
    }
    std::optional<NearestRegion> nearest;
    for (const auto& ping : pings) {
        // Regions that didn't answer are skipped. The strict < keeps the earlier region when two
        // are equally far.
        if (!ping.ms) continue;
        const double d =
            net::great_circle_km(ping.latitude, ping.longitude, datacenter.latitude, datacenter.longitude);
        if (!nearest || d < nearest->distance_km) nearest = NearestRegion{d, *ping.ms};
    }
    ScanRow row;
    row.key = city_key(datacenter.country_code, datacenter.city);
    row.city = datacenter.city;
    row.country_code = datacenter.country_code;
    // region is a view into the region table, and the label is looked up from it. A city with no
    // estimate keeps ms empty and measured false.
    row.region = region_for_location(datacenter.country_code, datacenter.region);
    row.region_label = region_label(row.region);
    if (auto estimate = city_ping_estimate(nearest, fit, datacenter.latitude, datacenter.longitude)) {
        row.ms = whole_ms(estimate->ms);
        row.measured = estimate->measured;
    }
    row.servers = servers;
    return row;
}

void sort_scan_rows(std::vector<ScanRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const ScanRow& a, const ScanRow& b) {
        // Rows with a ping sort ahead of rows without, then by ascending ms, then by more servers.
        // Rows A (30 ms, 2 servers), B (30 ms, 5) and C (no ping) sort as B, A, C. Full ties keep
        // their list order through stable_sort.
        if (a.ms.has_value() != b.ms.has_value()) return a.ms.has_value();
        if (a.ms && *a.ms != *b.ms) return *a.ms < *b.ms;
        return a.servers > b.servers;
    });
}

tl::expected<std::vector<ScanRow>, std::string> scan_server_locations(const ScanServices& services,
                                                                      std::optional<uint64_t> place,
                                                                      bool refresh,
                                                                      std::stop_token stop) {
    // The steps run in order: city list, then counts, then pings. Each can end the scan with its
    // error, and nothing after a failure runs.
    auto datacenters = load_datacenters(services.datacenters, services.client, services.server_location_base,
                                        services.datacenters_file, services.clock, stop);
    if (!datacenters) return tl::unexpected(std::move(datacenters.error()));

    std::optional<CityCounts> counts;
    if (place) {
        auto answer = fetch_server_counts(services.client, services.server_location_base, *place, stop);
        if (!answer) return tl::unexpected(std::move(answer.error()));
        counts = city_counts(*answer);
    }

    auto measured = net::measure_cloud_regions(services.pings, services.ping_setup, services.clock,
                                               services.blocking, refresh, stop);
    // An empty result from the ping measurement is taken as the stop token having fired.
    if (!measured) return tl::unexpected(std::string("the scan was stopped"));
    // A measurement where no region answered is reported as unreachable rather than giving rows
    // with only fitted estimates.
    if (std::none_of(measured->pings.begin(), measured->pings.end(),
                     [](const net::RegionPing& p) { return p.ms.has_value(); }))
        return tl::unexpected(std::string(kNoTestEndpoints));

    std::vector<ScanRow> rows;
    for (const auto& datacenter : *datacenters)
        if (auto row = estimate_city_ping(counts ? &*counts : nullptr, measured->pings, measured->fit, datacenter))
            rows.push_back(std::move(*row));
    sort_scan_rows(rows);
    return rows;
}

std::string scan_rows_json(const std::vector<ScanRow>& rows) {
    json::Writer w;
    w.begin_array();
    for (const auto& row : rows) {
        w.begin_object();
        w.key("key").string(row.key);
        w.key("city").string(row.city);
        w.key("countryCode").string(row.country_code);
        w.key("region").string(row.region);
        w.key("regionLabel").string(row.region_label);
        // ms is written as null when the city has no estimate.
        w.key("ms");
        if (row.ms)
            w.unsigned_integer(*row.ms);
        else
            w.null();
        w.key("measured").boolean(row.measured);
        w.key("servers").unsigned_integer(row.servers);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

}  // namespace corvyn::servers
