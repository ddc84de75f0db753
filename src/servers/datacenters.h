#pragma once

// The Roblox server cities and a game's server counts per city, from RoValra's server-location
// service. The city list is kept in memory for a day and in datacenters.json, which stands in
// for the service whenever it can't be had.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "util/json.h"
#include "util/time.h"

namespace corvyn::servers {

struct Datacenter {
    std::string city;
    std::string region;        // state or province; may be empty
    std::string country;       // the country's name; may be empty
    std::string country_code;
    double latitude = 0;
    double longitude = 0;
    bool operator==(const Datacenter&) const = default;
};

struct DatacenterCache {
    struct Stored {
        std::vector<Datacenter> list;
        util::MonoTime stored_at;
    };
    std::mutex mutex;
    std::optional<Stored> stored;
};

inline constexpr std::chrono::seconds kDatacenterListFresh{86'400};
inline constexpr std::string_view kDatacentersUnreachable =
    "RoValra's list of Roblox server cities can't be reached right now";
inline constexpr std::string_view kDatacentersFileName = "datacenters.json";
// The file is written from one answer of the service, whose body is capped at 16 MiB.
inline constexpr uint64_t kDatacentersFileLimit = 16u << 20;

// One entry of the service's city list.
struct DatacenterLocation {
    std::string city;
    std::string region;
    std::string country;       // the country code
    std::string country_name;
    std::vector<std::string> lat_long;
};
struct DatacenterListEntry {
    bool inactive = false;
    DatacenterLocation location;
};

// A game's servers per region name, then per city name.
struct ServerCounts {
    using Cities = std::map<std::string, uint32_t>;
    std::optional<std::map<std::string, Cities>> counts;
    bool operator==(const ServerCounts&) const = default;
};

tl::expected<DatacenterLocation, json::Error> parse_datacenter_location(const json::Value& value);
tl::expected<std::vector<DatacenterListEntry>, json::Error> parse_datacenter_list(const json::Value& value);
tl::expected<ServerCounts, json::Error> parse_server_counts(const json::Value& value);

// A coordinate written as text; 0 unless the whole text is a finite decimal number.
double parse_coordinate(std::string_view text);

// The active entries with a city, as Datacenters sorted by country code then city (bytes), one
// per city and country code (the first in the answer stays).
std::vector<Datacenter> datacenters_from_entries(const std::vector<DatacenterListEntry>& entries);

// datacenters.json: one compact array, no final newline.
std::string write_datacenters_json(const std::vector<Datacenter>& list);
tl::expected<std::vector<Datacenter>, json::Error> read_datacenters_json(std::string_view text);

// GET {base}/v1/datacenters/list.
tl::expected<std::vector<DatacenterListEntry>, std::string> fetch_datacenter_list(
    net::HttpClient& client, std::string_view base, std::stop_token stop = {});
// GET {base}/v1/servers/counts?place_id={place}.
tl::expected<ServerCounts, std::string> fetch_server_counts(net::HttpClient& client,
                                                            std::string_view base, uint64_t place_id,
                                                            std::stop_token stop = {});

// The list held in memory when stored less than a day ago; else the service's list (saved to
// `file`), or the file's when the service fails or lists no city.
tl::expected<std::vector<Datacenter>, std::string> load_datacenters(
    DatacenterCache& cache, net::HttpClient& client, std::string_view base,
    const std::filesystem::path& file, const util::Clock& clock, std::stop_token stop = {});

}  // namespace corvyn::servers
