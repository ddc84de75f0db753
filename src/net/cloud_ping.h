#pragma once

// The ping to the 27 cloud regions: per region the best of three timed TCP connects to its
// endpoint on port 443, all regions at once, then the location fit. A measurement is kept for
// 600 seconds and reused unless the caller asks for a fresh one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "net/cloud_regions.h"
#include "net/location_fit.h"
#include "platform/network.h"
#include "util/time.h"

namespace corvyn::net {

struct PingMeasurement {
    std::optional<UserLocationFit> fit;
    std::vector<RegionPing> pings;
    util::MonoTime measured_at;
};

// The last measurement; replaced by every new one, never cleared, never saved.
struct PingCache {
    std::mutex mutex;
    std::optional<PingMeasurement> measurement;
};

inline constexpr std::chrono::seconds kPingReuse{600};
inline constexpr std::chrono::seconds kResolveLimit{2};
inline constexpr std::chrono::seconds kConnectLimit{2};
inline constexpr int kConnectAttempts = 3;

// How the regions are reached.
struct PingSetup {
    std::shared_ptr<platform::Resolver> resolver;
    std::shared_ptr<platform::Connector> connector;
    // The endpoint host of a region: "{code}" stands for the region's code and "{n}" for its
    // index plus one. Empty: no region is pinged.
    std::string host_pattern;
    uint16_t port = 443;
    std::chrono::nanoseconds resolve_limit = kResolveLimit;
    std::chrono::nanoseconds connect_limit = kConnectLimit;
};

// Runs work on the blocking worker pool.
using BlockingRunner = std::function<void(std::function<void()>)>;

std::string cloud_region_host(std::string_view pattern, size_t index);

// (index, best connect time in ms); none when the host didn't resolve to an IPv4 address in
// time or no connect succeeded.
std::pair<size_t, std::optional<double>> ping_cloud_region(const PingSetup& setup,
                                                           const util::Clock& clock,
                                                           const std::string& host, size_t index,
                                                           std::stop_token stop = {});

struct CloudMeasurement {
    std::optional<UserLocationFit> fit;
    std::vector<RegionPing> pings;
};

// The cached measurement when one younger than 600 s is held and `refresh` is off; else a new
// one, logged and cached. None only when `stop` ended it first, and then nothing is cached.
std::optional<CloudMeasurement> measure_cloud_regions(PingCache& cache, const PingSetup& setup,
                                                      const util::Clock& clock,
                                                      const BlockingRunner& blocking, bool refresh,
                                                      std::stop_token stop = {});

}  // namespace corvyn::net
