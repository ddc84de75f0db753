// A full server scan with a fresh measurement: 27 cloud regions answering on loopback listeners
// (127.0.0.1 to 127.0.0.27, one port) and RoValra's list of 100 cities on a fake web server.
// Reports the measurement's time beside the slowest region's and the whole scan's time.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>

#include "app/runtime.h"
#include "net/http_client.h"
#include "servers/scan.h"
#include "support/fake_web_server.h"
#include "support/temp_dir.h"

namespace {

using namespace corvyn;
using Steady = std::chrono::steady_clock;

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
        port = ntohs(at.sin_port);
        fds.push_back(fd);
    }
    return fds;
}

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
    web.http().Get("/v1/datacenters/list", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(cities, "application/json");
    });
    web.start();
    testing::TempDir dir;
    auto client = net::make_http_client();
    auto clock = util::system_clock();
    net::PingSetup setup{platform::system_resolver(), platform::system_connector(), "127.0.0.{n}", port};
    servers::DatacenterCache datacenters;
    net::PingCache pings;
    app::Runtime runtime;
    servers::ScanServices services{*client, web.base_url(), datacenters, pings, dir / "datacenters.json", setup,
                                   *clock, [&](std::function<void()> work) { runtime.spawn_blocking(std::move(work)); }};
    double measure_ms = 0, slowest_ms = 0, scan_ms = 0;
    for (auto _ : state) {
        const auto start = Steady::now();
        auto rows = servers::scan_server_locations(services, std::nullopt, true);
        scan_ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
        if (!rows || rows->size() != 100) state.SkipWithError("the scan failed");
        // The measurement alone, and the slowest single region.
        const auto m_start = Steady::now();
        auto measured = net::measure_cloud_regions(pings, setup, *clock, services.blocking, true);
        measure_ms = std::chrono::duration<double, std::milli>(Steady::now() - m_start).count();
        slowest_ms = 0;
        for (size_t i = 0; i < 27; ++i) {
            const auto r_start = Steady::now();
            net::ping_cloud_region(setup, *clock, net::cloud_region_host(setup.host_pattern, i), i);
            slowest_ms = std::max(slowest_ms, std::chrono::duration<double, std::milli>(Steady::now() - r_start).count());
        }
        benchmark::DoNotOptimize(measured);
    }
    state.counters["scan_ms"] = scan_ms;
    state.counters["measure_ms"] = measure_ms;
    state.counters["slowest_region_ms"] = slowest_ms;
    for (int fd : fds) ::close(fd);
}
BENCHMARK(BM_ServerScanMeasuringAnew)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
