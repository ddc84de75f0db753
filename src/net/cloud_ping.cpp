/*
 * Times TCP connects to every cloud region and fits the user's location from them.
 * measure_cloud_regions reuses a young cached result unless told to refresh; otherwise each region
 * runs ping_cloud_region on its own task, which resolves the host on the elastic pool and then
 * times several connects. Results gather under a shared mutex, the fit runs on the blocking
 * runner, and the new measurement replaces the cache.
 */
#include "net/cloud_ping.h"

#include <condition_variable>

#include "core/logging.h"
#include "util/elastic_pool.h"

namespace corvyn::net {

namespace {

const core::Logger cloud_ping_log{"corvyn::servers"};

double to_ms(std::chrono::nanoseconds elapsed) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = elapsed - seconds;
    // Seconds and the remaining nanoseconds are converted separately; e.g. 1,234,567,890 ns gives
    // (1 + 0.23456789) × 1000 = 1234.56789 ms.
    return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

// A resolution on a pool thread of its own, so that none waits behind another; one that ends
// after its waiter gave up is dropped.
struct PendingResolution {
    std::mutex mutex;
    bool done = false;
    std::optional<std::array<uint8_t, 4>> address;
    std::stop_source finished;
};

std::optional<std::array<uint8_t, 4>> resolve_ipv4(const PingSetup& setup, const util::Clock& clock,
                                                   const std::string& host, std::stop_token stop) {
    // Held by shared_ptr because the pool task can outlive this call when the deadline or a stop
    // comes first; its late result then goes into a state nobody reads.
    auto pending = std::make_shared<PendingResolution>();
    const util::MonoTime deadline = clock.monotonic() + setup.resolve_limit;
    // The resolver, host and port are captured by value, since the task may still run after the
    // caller's references are gone.
    util::ElasticPool::shared().run([pending, resolver = setup.resolver, host, port = setup.port] {
        std::optional<std::array<uint8_t, 4>> first;
        try {
            if (auto found = resolver->resolve(host, port))
                for (const auto& address : *found)
                    if (address.ipv4) {
                        first = address.v4;
                        break;
                    }
        } catch (...) {
        }
        {
            std::lock_guard lock(pending->mutex);
            pending->address = first;
            pending->done = true;
        }
        // Stopping `finished` interrupts the waiter's sleep, so it sees done at once instead of at
        // the deadline.
        pending->finished.request_stop();
    });
    std::stop_callback wake(stop, [pending] { pending->finished.request_stop(); });
    while (true) {
        {
            std::lock_guard lock(pending->mutex);
            if (pending->done) return pending->address;
        }
        const util::MonoTime now = clock.monotonic();
        if (stop.stop_requested() || now >= deadline) return std::nullopt;
        // Sleeps until the deadline, a stop or `finished`, then loops to recheck; if the task
        // never reports, the call ends at the deadline.
        clock.sleep_for(deadline - now, pending->finished.get_token());
    }
}

}  // namespace

std::string cloud_region_host(std::string_view pattern, size_t index) {
    std::string host(pattern);
    const std::string code(index < kCloudRegions.size() ? kCloudRegions[index].code : "");
    // Each mark is replaced everywhere, the next search starting after the inserted value; e.g.
    // "db.{code}.net" with index 0 gives "db.us-east-1.net". An index past the table gives an
    // empty code.
    for (auto [mark, value] : {std::pair<std::string_view, std::string>{"{code}", code},
                               std::pair<std::string_view, std::string>{"{n}", std::to_string(index + 1)}})
        for (size_t at = host.find(mark); at != std::string::npos; at = host.find(mark, at + value.size()))
            host.replace(at, mark.size(), value);
    return host;
}

std::pair<size_t, std::optional<double>> ping_cloud_region(const PingSetup& setup,
                                                           const util::Clock& clock,
                                                           const std::string& host, size_t index,
                                                           std::stop_token stop) {
    auto address = resolve_ipv4(setup, clock, host, stop);
    if (!address) return {index, std::nullopt};
    std::optional<double> best;
    // A failed connect only skips that attempt, and the result is the smallest success; only the
    // connect is timed, and the connection is closed before the next try.
    for (int attempt = 0; attempt < kConnectAttempts && !stop.stop_requested(); ++attempt) {
        const util::MonoTime start = clock.monotonic();
        auto connection = setup.connector->connect(*address, setup.port, setup.connect_limit, stop);
        if (!connection) continue;
        const double ms = to_ms(clock.monotonic() - start);
        connection.reset();
        if (!best || ms < *best) best = ms;
    }
    return {index, best};
}

std::optional<CloudMeasurement> measure_cloud_regions(PingCache& cache, const PingSetup& setup,
                                                      const util::Clock& clock,
                                                      const BlockingRunner& blocking, bool refresh,
                                                      std::stop_token stop) {
    if (!refresh) {
        std::lock_guard lock(cache.mutex);
        // The age is truncated to whole seconds, so a measurement 599.9 s old counts as 599 and is
        // reused; at 600 s it is measured anew.
        if (cache.measurement &&
            std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic() -
                                                             cache.measurement->measured_at) < kPingReuse)
            return CloudMeasurement{cache.measurement->fit, cache.measurement->pings};
    }

    std::vector<RegionPing> pings;
    // One entry per region in table order with no time yet; a region not heard from keeps none.
    for (const auto& region : kCloudRegions) pings.push_back({std::nullopt, region.latitude, region.longitude});

    if (!setup.host_pattern.empty()) {
        // Every region on a pool thread of its own, all at once; results land by index as they
        // come. A region whose task couldn't start reports nothing measured.
        struct Collect {
            std::mutex mutex;
            std::condition_variable_any changed;
            std::vector<std::pair<size_t, std::optional<double>>> results;
            bool faulted = false;
        };
        auto collect = std::make_shared<Collect>();
        std::stop_source cancel;
        std::stop_callback forward(stop, [&cancel] { cancel.request_stop(); });
        util::TaskGroup tasks;
        for (size_t i = 0; i < kCloudRegions.size(); ++i) {
            // The task captures setup and clock by reference, which is why every task is waited
            // for before this function returns.
            const bool started = tasks.run([&setup, &clock, collect, i, host = cloud_region_host(setup.host_pattern, i),
                                            token = cancel.get_token()] {
                std::pair<size_t, std::optional<double>> result{i, std::nullopt};
                bool faulted = false;
                try {
                    result = ping_cloud_region(setup, clock, host, i, token);
                } catch (...) {
                    faulted = true;
                }
                std::lock_guard lock(collect->mutex);
                if (faulted)
                    collect->faulted = true;
                else
                    collect->results.push_back(result);
                collect->changed.notify_all();
            });
            // A task that couldn't start gets its none result here, so taken can still reach the
            // region count and the wait ends.
            if (!started) {
                std::lock_guard lock(collect->mutex);
                collect->results.emplace_back(i, std::nullopt);
            }
        }
        {
            std::unique_lock lock(collect->mutex);
            size_t taken = 0;
            while (true) {
                // Results arrive in completion order; taken counts how many have been copied into
                // pings by their index.
                for (; taken < collect->results.size(); ++taken) {
                    const auto& [index, ms] = collect->results[taken];
                    pings[index].ms = ms;
                }
                // A faulted task ends the gathering early; any region not yet reported keeps none.
                if (collect->faulted || taken == kCloudRegions.size() || stop.stop_requested()) break;
                collect->changed.wait(lock, stop, [&] {
                    return collect->faulted || collect->results.size() > taken;
                });
            }
        }
        // Regions still running are cancelled; their tasks use `setup` and `clock`, so they are
        // waited for, which takes a moment.
        cancel.request_stop();
        tasks.wait();
        if (stop.stop_requested()) return std::nullopt;
    }

    // The fit on the blocking pool, waited for; a fault leaves it out.
    struct FitSlot {
        std::mutex mutex;
        std::condition_variable_any done_cv;
        bool done = false;
        std::optional<UserLocationFit> fit;
    };
    auto slot = std::make_shared<FitSlot>();
    // The fit gets its own copy of pings, which are still logged, cached and returned afterwards;
    // slot is shared so a fit finishing after a stop has somewhere to write.
    blocking([slot, copy = pings]() mutable {
        std::optional<UserLocationFit> fit;
        try {
            fit = estimate_user_location(std::move(copy));
        } catch (...) {
        }
        std::lock_guard lock(slot->mutex);
        slot->fit = fit;
        slot->done = true;
        slot->done_cv.notify_all();
    });
    std::optional<UserLocationFit> fit;
    {
        std::unique_lock lock(slot->mutex);
        // The wait gives false when stop is requested first; the function then returns none and
        // caches nothing.
        if (!slot->done_cv.wait(lock, stop, [&] { return slot->done; })) return std::nullopt;
        fit = slot->fit;
    }

    size_t answered = 0;
    for (const auto& ping : pings) answered += ping.ms ? 1 : 0;
    cloud_ping_log.info("Measured ping to {} of {} cloud regions", answered, pings.size());
    {
        std::lock_guard lock(cache.mutex);
        cache.measurement = PingMeasurement{fit, pings, clock.monotonic()};
    }
    return CloudMeasurement{fit, std::move(pings)};
}

}  // namespace corvyn::net
