// A full server scan with a fresh measurement: 27 cloud regions answering on loopback listeners
// (127.0.0.1 to 127.0.0.27, one port) and RoValra's list of 100 cities on a fake web server.
// Reports the measurement's time beside the slowest region's and the whole scan's time, each with
// its target: the measurement within the slowest region plus 20 ms, the whole scan under 250 ms.
// The label says whether the worst iteration met both.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/runtime.h"
#include "net/cloud_regions.h"
#include "net/http_client.h"
#include "net/location_fit.h"
#include "servers/scan.h"
#include "support/fake_web_server.h"
#include "support/temp_dir.h"

namespace {

using namespace corvyn;
using Steady = std::chrono::steady_clock;

// Opens 27 listening TCP sockets, all on one port. With `port` 0, the first bind gets a port
// chosen by the kernel, which is written back through `port`. The other 26 sockets then bind that
// same number.
std::vector<int> listen_on_regions(uint16_t& port) {
    std::vector<int> fds;
    for (uint32_t i = 0; i < 27; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(0x7f000000u | (i + 1));
        ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(fd, 256);
        socklen_t size = sizeof at;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
        // After the first socket this holds the chosen port, so every later bind reuses it, and
        // the caller gets it for the ping setup.
        port = ntohs(at.sin_port);
        fds.push_back(fd);
    }
    return fds;
}

// Builds a JSON array of 100 cities. The country cycles through C0 to C39, and latLong is a pair
// of strings: entry 0 is ["-50","-170"] and entry 99 is ["49","127"]. `i ? "," : ""` puts a comma
// before every entry but the first, and doubled braces are literal braces to fmt.
std::string hundred_cities() {
    std::string out = "[";
    for (int i = 0; i < 100; ++i)
        out += fmt::format(R"({}{{"location":{{"city":"City {}","country":"C{}","latLong":["{}","{}"]}}}})",
                           i ? "," : "", i, i % 40, -50 + i, -170 + 3 * i);
    return out + "]";
}

void BM_ServerScanMeasuringAnew(benchmark::State& state) {
    uint16_t port = 0;
    auto fds = listen_on_regions(port);
    testing::FakeWebServer web;
    const std::string cities = hundred_cities();
    // The fake server answers every request for the list with the same 100 cities.
    web.http().Get("/v1/datacenters/list", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(cities, "application/json");
    });
    web.start();
    testing::TempDir dir;
    auto client = net::make_http_client();
    auto clock = util::system_clock();
    // The regions are reached through the loopback host pattern and the port that the listeners
    // share.
    net::PingSetup setup{platform::system_resolver(), platform::system_connector(), "127.0.0.{n}", port};
    servers::DatacenterCache datacenters;
    net::PingCache pings;
    core::Runtime runtime;
    servers::ScanServices services{*client, web.base_url(), datacenters, pings, dir / "datacenters.json", setup,
                                   *clock, [&](std::function<void()> work) { runtime.spawn_blocking(std::move(work)); }};
    constexpr double kOverSlowestTargetMs = 20, kScanTargetMs = 250;
    // Each value reports the worst iteration: scan_ms is the largest scan time, and the other
    // three come from the iteration whose measurement ran furthest past its slowest region.
    double measure_ms = 0, slowest_ms = 0, scan_ms = 0, over_slowest_ms = 0;
    for (auto _ : state) {
        const auto start = Steady::now();
        auto rows = servers::scan_server_locations(services, std::nullopt, true);
        scan_ms = std::max(scan_ms, std::chrono::duration<double, std::milli>(Steady::now() - start).count());
        // A scan has to return exactly one row per served city, so 100.
        if (!rows || rows->size() != 100) state.SkipWithError("the scan failed");
        // The measurement alone, and the slowest single region.
        const auto m_start = Steady::now();
        auto measured = net::measure_cloud_regions(pings, setup, *clock, services.blocking, true);
        const double this_measure_ms = std::chrono::duration<double, std::milli>(Steady::now() - m_start).count();
        double this_slowest_ms = 0;
        // Each region is pinged on its own, one after another, to find the slowest single region
        // that the whole measurement is compared with.
        for (size_t i = 0; i < 27; ++i) {
            const auto r_start = Steady::now();
            net::ping_cloud_region(setup, *clock, net::cloud_region_host(setup.host_pattern, i), i);
            this_slowest_ms =
                std::max(this_slowest_ms, std::chrono::duration<double, std::milli>(Steady::now() - r_start).count());
        }
        // For example, a 30 ms measurement with a 12 ms slowest region is 18 ms over. That pair
        // replaces the kept one only if 18 is at least the largest excess seen so far.
        if (this_measure_ms - this_slowest_ms >= over_slowest_ms) {
            over_slowest_ms = this_measure_ms - this_slowest_ms;
            measure_ms = this_measure_ms;
            slowest_ms = this_slowest_ms;
        }
        benchmark::DoNotOptimize(measured);
    }
    state.counters["scan_ms"] = scan_ms;
    state.counters["scan_target_ms"] = kScanTargetMs;
    state.counters["measure_ms"] = measure_ms;
    state.counters["slowest_region_ms"] = slowest_ms;
    // The measurement's target is the worst iteration's slowest region plus 20 ms.
    state.counters["measure_target_ms"] = slowest_ms + kOverSlowestTargetMs;
    // "within" means the worst excess is at most 20 ms, and "under" means the slowest scan took
    // less than 250 ms.
    state.SetLabel(fmt::format("measurement {} the slowest region + {} ms; scan {} {} ms",
                               over_slowest_ms <= kOverSlowestTargetMs ? "within" : "PAST", kOverSlowestTargetMs,
                               scan_ms < kScanTargetMs ? "under" : "NOT under", kScanTargetMs));
    // The listeners stay open through all iterations and are closed only at the end.
    for (int fd : fds) ::close(fd);
}
BENCHMARK(BM_ServerScanMeasuringAnew)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {

// The location fit alone, on 27 answering regions: the part of a measurement that isn't waiting.
// Argument: the threads its rows are shared over (0: the machine's hardware threads, as a scan runs it).
void BM_LocationFitOfAllRegions(benchmark::State& state) {
    // Holds one round-trip time in milliseconds per region, in kCloudRegions order; the loop below
    // reads kMs[i] for each region.
    constexpr double kMs[] = {95.2, 101.3, 160.4, 165.0, 90.1,  140.7, 205.3, 22.4,  15.8,
                              12.1, 3.9,   9.7,   14.2,  28.6,  30.3,  60.2,  120.4, 170.9,
                              125.8, 160.2, 175.5, 165.3, 235.0, 240.2, 250.1, 195.4, 290.7};
    std::vector<net::RegionPing> pings;
    for (size_t i = 0; i < net::kCloudRegions.size(); ++i)
        pings.push_back({kMs[i], net::kCloudRegions[i].latitude, net::kCloudRegions[i].longitude});
    // A thread count of 0 selects the overload without a count.
    const auto threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(threads == 0 ? net::estimate_user_location(pings)
                                              : net::estimate_user_location(pings, threads));
    // For 0, the counter shows the hardware thread count in place of the argument.
    state.counters["threads"] = threads == 0 ? std::thread::hardware_concurrency() : threads;
}
// Runs once on one thread and once with argument 0, five iterations each.
BENCHMARK(BM_LocationFitOfAllRegions)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(1)->Arg(0);

}  // namespace
