/*
 * Reads the server-location service's city list and per-city server counts from JSON, and turns
 * the list into sorted Datacenters with one per city and country code, kept in memory and in
 * datacenters.json. load_datacenters ties the steps together: a fresh in-memory copy wins;
 * otherwise fetch_datacenter_list feeds datacenters_from_entries, and a non-empty result is
 * written through write_datacenters_json; failing that, the file is read back through
 * read_datacenters_json. The cache's mutex is held only to read or replace the stored list, never
 * during the network or file work.
 */
#include "servers/datacenters.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "net/answer_reading.h"
#include "net/json_get.h"
#include "util/fs.h"
#include "util/json_writer.h"

namespace corvyn::servers {

namespace {

using json::Error;
using json::Field;
using json::Value;

using net::answers::read_list;
using net::answers::read_object;

// An object read as a map: every value through `read`, a repeated key keeping the later value.
template <typename T, typename Read>
tl::expected<std::map<std::string, T>, Error> read_map(const Value& value, Read read) {
    // A non-object is an error, not an empty map, and the first value that fails to read ends the
    // whole read with its error.
    if (!value.is_object()) return tl::unexpected(json::invalid_type(value, "a map"));
    std::map<std::string, T> out;
    for (const auto& [key, item] : value.members) {
        auto one = read(item);
        if (!one) return tl::unexpected(one.error());
        out.insert_or_assign(key, std::move(*one));
    }
    return out;
}

tl::expected<DatacenterListEntry, Error> read_list_entry(const Value& value) {
    DatacenterListEntry entry;
    const Field fields[] = {
        json::field_into("inactive", entry.inactive, json::read_bool),
        json::field_into("location", entry.location, parse_datacenter_location, true),
    };
    if (auto read = read_object(value, "DatacenterListEntry", fields); !read) return tl::unexpected(read.error());
    return entry;
}

tl::expected<ServerCounts::Cities, Error> read_region_counts(const Value& value) {
    ServerCounts::Cities cities;
    // Each region object holds a "cities" map of city name to count.
    const Field fields[] = {json::field_into("cities", cities, [](const Value& v) {
        return read_map<uint32_t>(v, json::read_u32);
    })};
    if (auto read = read_object(value, "RegionCounts", fields); !read) return tl::unexpected(read.error());
    return cities;
}

tl::expected<std::map<std::string, ServerCounts::Cities>, Error> read_counts(const Value& value) {
    std::map<std::string, ServerCounts::Cities> regions;
    // The counts nest two maps deep: {"detailed_regions":{"Europe":{"cities":{"Paris":4}}}} gives
    // regions["Europe"]["Paris"] == 4.
    const Field fields[] = {json::field_into("detailed_regions", regions, [](const Value& v) {
        return read_map<ServerCounts::Cities>(v, read_region_counts);
    })};
    if (auto read = read_object(value, "Counts", fields); !read) return tl::unexpected(read.error());
    return regions;
}

// Reads the same keys that write_datacenters_json writes, so a saved file reads back as a list of
// the same shape.
tl::expected<Datacenter, Error> read_stored_datacenter(const Value& value) {
    Datacenter d;
    const Field fields[] = {
        json::field_into("city", d.city, json::read_string, true),
        json::field_into("region", d.region, json::read_string, true),
        json::field_into("country", d.country, json::read_string, true),
        json::field_into("countryCode", d.country_code, json::read_string, true),
        json::field_into("latitude", d.latitude, json::read_f64, true),
        json::field_into("longitude", d.longitude, json::read_f64, true),
    };
    if (auto read = read_object(value, "Datacenter", fields); !read) return tl::unexpected(read.error());
    return d;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, digits with an optional fraction (at least one digit in all), optional exponent.
bool is_decimal_number(std::string_view text) {
    // Example: "-.5e3" passes (sign, no whole digits, one fraction digit, three exponent digits);
    // "." fails on zero digits; "1e" fails on an empty exponent; "1x" fails because text is left
    // over.
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == text.size();
}

}  // namespace

tl::expected<DatacenterLocation, Error> parse_datacenter_location(const Value& value) {
    DatacenterLocation location;
    const Field fields[] = {
        json::field_into("city", location.city, json::read_string, true),
        json::field_into("region", location.region, json::read_string),
        json::field_into("country", location.country, json::read_string, true),
        json::field_into("country_name", location.country_name, json::read_string),
        json::field_into("latLong", location.lat_long, json::read_string_list),
    };
    if (auto read = read_object(value, "DatacenterLocation", fields); !read) return tl::unexpected(read.error());
    return location;
}

tl::expected<std::vector<DatacenterListEntry>, Error> parse_datacenter_list(const Value& value) {
    return read_list<DatacenterListEntry>(value, read_list_entry);
}

tl::expected<ServerCounts, Error> parse_server_counts(const Value& value) {
    ServerCounts counts;
    const Field fields[] = {json::field_into("counts", counts.counts, [](const Value& v) {
        return json::read_optional<std::map<std::string, ServerCounts::Cities>>(v, read_counts);
    })};
    if (auto read = read_object(value, "ServerCounts", fields); !read) return tl::unexpected(read.error());
    return counts;
}

double parse_coordinate(std::string_view text) {
    // The check first turns text such as "nan", "inf", hex or a stray suffix into 0 and guarantees
    // the text isn't empty, so front() is valid.
    if (!is_decimal_number(text)) return 0;
    // std::from_chars doesn't accept a leading plus, so "+12.5" is trimmed to "12.5" first.
    if (text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out of range (such as 1e999) reads as nothing; so does anything not finite.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
    return value;
}

std::vector<Datacenter> datacenters_from_entries(const std::vector<DatacenterListEntry>& entries) {
    std::vector<Datacenter> list;
    for (const auto& entry : entries) {
        // Inactive entries and entries without a city never become Datacenters.
        if (entry.inactive || entry.location.city.empty()) continue;
        const auto& l = entry.location;
        // The entry's country is the code and its country_name the name, so they land in
        // country_code and country in that order; a missing latitude or longitude becomes 0.0.
        list.push_back(Datacenter{l.city, l.region, l.country_name, l.country,
                                  l.lat_long.size() > 0 ? parse_coordinate(l.lat_long[0]) : 0.0,
                                  l.lat_long.size() > 1 ? parse_coordinate(l.lat_long[1]) : 0.0});
    }
    // The stable sort keeps duplicates in the answer's order, and the comparison is by bytes, so
    // "Zurich" sorts before "amsterdam".
    std::stable_sort(list.begin(), list.end(), [](const Datacenter& a, const Datacenter& b) {
        if (int c = a.country_code.compare(b.country_code); c != 0) return c < 0;
        return a.city.compare(b.city) < 0;
    });
    std::vector<Datacenter> kept;
    // After the sort, duplicates sit next to each other, so only the previous kept entry needs
    // comparing. Example: Tokyo JP, Ashburn US, Tokyo JP sorts to Tokyo JP, Tokyo JP, Ashburn US,
    // and the first Tokyo is kept.
    for (auto& d : list) {
        if (!kept.empty() && kept.back().city == d.city && kept.back().country_code == d.country_code) continue;
        kept.push_back(std::move(d));
    }
    return kept;
}

std::string write_datacenters_json(const std::vector<Datacenter>& list) {
    json::Writer w;
    w.begin_array();
    for (const auto& d : list) {
        w.begin_object();
        w.key("city").string(d.city);
        w.key("region").string(d.region);
        w.key("country").string(d.country);
        w.key("countryCode").string(d.country_code);
        w.key("latitude").f64(d.latitude);
        w.key("longitude").f64(d.longitude);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

tl::expected<std::vector<Datacenter>, Error> read_datacenters_json(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return tl::unexpected(value.error());
    return read_list<Datacenter>(*value, read_stored_datacenter);
}

tl::expected<std::vector<DatacenterListEntry>, std::string> fetch_datacenter_list(
    net::HttpClient& client, std::string_view base, std::stop_token stop) {
    return net::get_json<std::vector<DatacenterListEntry>>(
        client, fmt::format("{}/v1/datacenters/list", base), parse_datacenter_list, stop);
}

tl::expected<ServerCounts, std::string> fetch_server_counts(net::HttpClient& client,
                                                            std::string_view base, uint64_t place_id,
                                                            std::stop_token stop) {
    return net::get_json<ServerCounts>(
        client, fmt::format("{}/v1/servers/counts?place_id={}", base, place_id), parse_server_counts, stop);
}

tl::expected<std::vector<Datacenter>, std::string> load_datacenters(
    DatacenterCache& cache, net::HttpClient& client, std::string_view base,
    const std::filesystem::path& file, const util::Clock& clock, std::stop_token stop) {
    {
        std::lock_guard lock(cache.mutex);
        // Age is measured on the monotonic clock and truncated to whole seconds, so a list stored
        // 86,399.9 seconds ago still counts as fresh.
        if (cache.stored && std::chrono::duration_cast<std::chrono::seconds>(
                                clock.monotonic() - cache.stored->stored_at) < kDatacenterListFresh)
            return cache.stored->list;
    }
    // The lock is released before the request, so other readers aren't held up while the network
    // is slow.
    std::vector<Datacenter> list;
    auto fetched = fetch_datacenter_list(client, base, stop);
    // An abandoned look-up leaves the cache and the file as they were.
    if (stop.stop_requested()) return tl::unexpected(std::string(kDatacentersUnreachable));
    // An answer that yields no city counts as a failure, just like a failed request, and falls
    // back to the file.
    if (fetched) list = datacenters_from_entries(*fetched);
    // A failed file write is ignored; the fetched list is still cached and returned.
    if (fetched && !list.empty()) {
        (void)util::write_file_atomic(file, write_datacenters_json(list));
    } else {
        // The service's failure is dropped: the saved list stands in, whatever its age.
        auto text = util::read_file_bounded(file, kDatacentersFileLimit);
        if (!text) return tl::unexpected(std::string(kDatacentersUnreachable));
        auto saved = read_datacenters_json(*text);
        if (!saved) return tl::unexpected(std::string(kDatacentersUnreachable));
        list = std::move(*saved);
    }
    {
        std::lock_guard lock(cache.mutex);
        // A list read from the file is also stamped with the current time, so it serves for the
        // next day without asking the service again.
        cache.stored = DatacenterCache::Stored{list, clock.monotonic()};
    }
    return list;
}

}  // namespace corvyn::servers
