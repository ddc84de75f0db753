#include "net/cloud_ping.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/runtime.h"
#include "net/endpoints.h"
#include "core/logging.h"
#include "support/fake_network.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace corvyn::net {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnector;
using testing::FakeResolver;
using testing::ManualClock;

struct PingFixture {
    PingFixture() {
        setup.resolver = resolver;
        setup.connector = connector;
        setup.host_pattern = "127.0.0.{n}";
        core::init_logging(logs.path(), core::LogLevel::Info);
    }
    std::optional<CloudMeasurement> measure(bool refresh, std::stop_token stop = {}) {
        return measure_cloud_regions(cache, setup, *clock, blocking, refresh, stop);
    }
    int measured_lines() const {
        int n = 0;
        for (const auto& entry : core::tail_logs(400))
            if (entry.area == "servers" && entry.msg.starts_with("Measured ping to ")) ++n;
        return n;
    }

    testing::TempDir logs;
    std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
    std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    PingSetup setup;
    PingCache cache;
    core::Runtime runtime{1, 1};
    BlockingRunner blocking = [this](std::function<void()> work) { runtime.spawn_blocking(std::move(work)); };
};

TEST(CloudPing, HostsFollowThePattern) {
    EXPECT_EQ(cloud_region_host("dynamodb.{code}.amazonaws.com", 0), "dynamodb.us-east-1.amazonaws.com");
    EXPECT_EQ(cloud_region_host("dynamodb.{code}.amazonaws.com", 26), "dynamodb.ap-southeast-2.amazonaws.com");
    EXPECT_EQ(cloud_region_host("127.0.0.{n}", 26), "127.0.0.27");
    EXPECT_EQ(Endpoints{}.cloud_region_host, "dynamodb.{code}.amazonaws.com");
    EXPECT_EQ(Endpoints{}.cloud_region_port, 443);
    // A record moved to loopback pings nothing until its user says where.
    EXPECT_EQ(Endpoints{}.rerouted_to("http://127.0.0.1:9").cloud_region_host, "");
}

TEST(CloudPing, OneRegionKeepsItsFastestConnect) {
    using Address = platform::ResolvedAddress;
    const Address v4 = *FakeResolver::parse_v4("127.0.0.9");
    struct Case {
        const char* name;
        std::vector<std::optional<std::chrono::nanoseconds>> connects;  // none: fails
        std::optional<tl::expected<std::vector<Address>, std::string>> resolved;
        std::optional<double> expected;
        int attempts;
    };
    const Case cases[] = {
        {"fail, 41.7, 38.2", {std::nullopt, 41'700us, 38'200us}, std::nullopt, 38.2, 3},
        {"fastest first, still three tries", {12ms, 30ms, 20ms}, std::nullopt, 12.0, 3},
        {"every connect fails", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt, std::nullopt, 3},
        {"only IPv6 addresses", {5ms, 5ms, 5ms}, std::vector<Address>{FakeResolver::v6(), FakeResolver::v6()},
         std::nullopt, 0},
        {"IPv6 first, then IPv4", {5ms, 7ms, 6ms}, std::vector<Address>{FakeResolver::v6(), v4}, 5.0, 3},
        {"the name doesn't resolve", {5ms, 5ms, 5ms},
         tl::expected<std::vector<Address>, std::string>(tl::unexpected(std::string("not known"))), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        PingFixture f;
        if (c.resolved) f.resolver->rule = [&](const std::string&) { return c.resolved; };
        std::atomic<size_t> attempt{0};
        f.connector->rule = [&](std::array<uint8_t, 4>, std::stop_token) {
            const auto& outcome = c.connects[attempt++];
            f.clock->advance(outcome.value_or(2s));
            return outcome.has_value();
        };
        auto [index, ms] = ping_cloud_region(f.setup, *f.clock, "127.0.0.9", 8);
        EXPECT_EQ(index, 8u) << c.name;
        ASSERT_EQ(ms.has_value(), c.expected.has_value()) << c.name;
        if (ms) {
            EXPECT_DOUBLE_EQ(*ms, *c.expected) << c.name;
        }
        EXPECT_EQ(f.connector->calls.load(), c.attempts) << c.name;
    }
}

TEST(CloudPing, AResolutionPastTwoSecondsIsDropped) {
    PingFixture f;
    std::promise<void> release;
    auto released = release.get_future().share();
    f.resolver->rule = [released](const std::string& host) {
        released.wait();
        return std::optional(tl::expected<std::vector<platform::ResolvedAddress>, std::string>(
            std::vector{*FakeResolver::parse_v4(host)}));
    };
    auto ping = std::async(std::launch::async, [&] { return ping_cloud_region(f.setup, *f.clock, "127.0.0.3", 2); });
    while (f.clock->sleepers() == 0) std::this_thread::sleep_for(1ms);
    f.clock->advance(1999ms);
    EXPECT_EQ(ping.wait_for(50ms), std::future_status::timeout);
    f.clock->advance(1ms);
    ASSERT_EQ(ping.wait_for(60s), std::future_status::ready);  // hang guard
    EXPECT_EQ(ping.get().second, std::nullopt);
    EXPECT_EQ(f.connector->calls.load(), 0);
    release.set_value();  // the late answer ends in the background
}

// A listener on 127.0.0.1 at a free port; its port.
uint16_t listen_on_loopback(int fd, int backlog) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(fd, backlog);
    socklen_t size = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    return ntohs(at.sin_port);
}

// A listener that takes no more connections: its queue is full, so further connects hang.
struct FullListener {
    FullListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        port = listen_on_loopback(fd, 0);
        auto connector = platform::system_connector();
        // Fill the queue until a connect no longer completes.
        for (int i = 0; i < 64; ++i) {
            auto c = connector->connect({127, 0, 0, 1}, port, 200ms, {});
            if (!c) break;
            held.push_back(std::move(c));
        }
    }
    ~FullListener() { ::close(fd); }
    int fd = -1;
    uint16_t port = 0;
    std::vector<std::unique_ptr<platform::Connection>> held;
};

// The system connector, with what each connect was given and how it ended.
struct RecordingConnector final : platform::Connector {
    struct Attempt {
        std::chrono::nanoseconds limit;
        bool connected;
        std::chrono::steady_clock::time_point began, ended;
    };
    std::unique_ptr<platform::Connection> connect(std::array<uint8_t, 4> address, uint16_t port,
                                                  std::chrono::nanoseconds limit, std::stop_token stop) override {
        const auto began = std::chrono::steady_clock::now();
        auto connection = inner->connect(address, port, limit, stop);
        std::lock_guard lock(mutex);
        attempts.push_back({limit, connection != nullptr, began, std::chrono::steady_clock::now()});
        return connection;
    }
    std::shared_ptr<platform::Connector> inner = platform::system_connector();
    std::mutex mutex;
    std::vector<Attempt> attempts;
};

TEST(CloudPing, RealConnectsThatTimeOutGiveNoPing) {
    FullListener full;
    auto connector = std::make_shared<RecordingConnector>();
    PingSetup setup{platform::system_resolver(), connector, "127.0.0.{n}", full.port, 2s, 100ms};
    auto clock = util::system_clock();
    auto [index, ms] = ping_cloud_region(setup, *clock, "127.0.0.1", 0);
    EXPECT_EQ(ms, std::nullopt);
    // Three attempts, each given the limit and ending only once it had passed; a connect that
    // ignored its limit would hang on the full queue far past the guard.
    ASSERT_EQ(connector->attempts.size(), 3u);
    for (const auto& attempt : connector->attempts) {
        EXPECT_EQ(attempt.limit, 100ms);
        EXPECT_FALSE(attempt.connected);
        EXPECT_GE(attempt.ended, attempt.began + attempt.limit) << "gave up before its limit";
        EXPECT_LT(attempt.ended, attempt.began + 30s) << "hang guard";
    }

    // A listener with room answers, with a time of its own.
    int open = ::socket(AF_INET, SOCK_STREAM, 0);
    setup.port = listen_on_loopback(open, 16);
    auto answered = ping_cloud_region(setup, *clock, "127.0.0.1", 0).second;
    ::close(open);
    ASSERT_TRUE(answered);
    EXPECT_GE(*answered, 0.0);
    EXPECT_EQ(connector->attempts.size(), 6u);
    EXPECT_TRUE(connector->attempts.back().connected);
}

TEST(CloudMeasurement, ReusedBelowSixHundredSecondsUnlessRefreshed) {
    PingFixture f;
    f.clock->advance(1h);
    auto first = f.measure(false);
    ASSERT_TRUE(first);
    EXPECT_EQ(f.connector->calls.load(), 27 * 3);
    EXPECT_EQ(f.measured_lines(), 1);
    for (const auto& ping : first->pings) EXPECT_EQ(ping.ms, std::optional(0.0));
    struct Step {
        std::chrono::nanoseconds advance;
        bool refresh;
        bool measures;
    };
    const Step steps[] = {
        {599'900ms, false, false},  // 599.9 s old: reused
        {100ms, false, true},       // 600.0 s old: measured again
        {1s, true, true},           // refresh always measures
        {0s, false, false},
    };
    int calls = f.connector->calls.load();
    int lines = 1;
    for (const auto& step : steps) {
        f.clock->advance(step.advance);
        auto again = f.measure(step.refresh);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->pings, first->pings);
        EXPECT_EQ(f.connector->calls.load(), calls + (step.measures ? 81 : 0)) << step.advance.count();
        calls = f.connector->calls.load();
        lines += step.measures ? 1 : 0;
        EXPECT_EQ(f.measured_lines(), lines);
    }
}

// Holds each resolution until its turn comes: region 27 first, then 26, and so on, and counts
// how many were in flight at once.
struct ResolutionTurns {
    std::mutex mutex;
    std::condition_variable changed;
    int next = 27;  // the region (index + 1) whose resolution ends next
    int started = 0;
    bool timed_out = false;

    FakeResolver::Rule rule() {
        return [this](const std::string& host) {
            auto v4 = *FakeResolver::parse_v4(host);
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            // A hang guard only: the turns come as soon as every region is pinged at once.
            if (!changed.wait_for(lock, 30s, [&] { return next == v4.v4[3] || timed_out; })) timed_out = true;
            --next;
            changed.notify_all();
            return std::optional(tl::expected<std::vector<platform::ResolvedAddress>, std::string>(std::vector{v4}));
        };
    }
};

TEST(CloudMeasurement, ResultsLandByIndexWhateverOrderTheyFinishIn) {
    PingFixture f;
    // Later regions finish first; only even indexes answer.
    ResolutionTurns turns;
    f.resolver->rule = turns.rule();
    f.connector->rule = [](std::array<uint8_t, 4> a, std::stop_token) { return (a[3] - 1) % 2 == 0; };
    auto measured = f.measure(true);
    ASSERT_TRUE(measured);
    EXPECT_FALSE(turns.timed_out);
    ASSERT_EQ(measured->pings.size(), 27u);
    for (size_t i = 0; i < 27; ++i) {
        EXPECT_EQ(measured->pings[i].ms.has_value(), i % 2 == 0) << i;
        EXPECT_EQ(measured->pings[i].latitude, kCloudRegions[i].latitude) << i;
        EXPECT_EQ(measured->pings[i].longitude, kCloudRegions[i].longitude) << i;
    }
    EXPECT_TRUE(measured->fit);  // 14 regions answered
}

TEST(CloudMeasurement, RegionsArePingedAllAtOnce) {
    PingFixture f;
    // The first region's resolution ends only after the last one's: one after another, the first
    // would wait for a region that never started, until the guard gives up.
    ResolutionTurns turns;
    f.resolver->rule = turns.rule();
    // Three regions answer, so the fit has too few points.
    f.connector->rule = [](std::array<uint8_t, 4> a, std::stop_token) { return a[3] <= 3; };
    auto measured = f.measure(true);
    ASSERT_TRUE(measured);
    EXPECT_FALSE(turns.timed_out) << "the regions' look-ups didn't all run at once";
    EXPECT_EQ(turns.started, 27);
    EXPECT_EQ(f.connector->calls.load(), 27 * 3);
    EXPECT_FALSE(measured->fit);
}

TEST(CloudMeasurement, NoPatternPingsNothingAndTheEmptyResultIsKept) {
    PingFixture f;
    f.setup.host_pattern.clear();
    auto measured = f.measure(false);
    ASSERT_TRUE(measured);
    for (const auto& ping : measured->pings) EXPECT_FALSE(ping.ms);
    EXPECT_EQ(f.resolver->calls.load(), 0);
    std::lock_guard lock(f.cache.mutex);
    ASSERT_TRUE(f.cache.measurement);
    EXPECT_EQ(f.cache.measurement->pings, measured->pings);
    EXPECT_FALSE(f.cache.measurement->fit);
}

TEST(CloudMeasurement, AStopEndsTheMeasurementAndCachesNothing) {
    PingFixture f;
    std::stop_source stop;
    // Every connect waits until it is stopped.
    f.connector->rule = [](std::array<uint8_t, 4>, std::stop_token token) {
        while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
        return false;
    };
    auto measuring = std::async(std::launch::async, [&] { return f.measure(true, stop.get_token()); });
    while (f.connector->calls.load() < 27) std::this_thread::sleep_for(1ms);
    stop.request_stop();
    ASSERT_EQ(measuring.wait_for(60s), std::future_status::ready);  // hang guard
    EXPECT_FALSE(measuring.get().has_value());
    EXPECT_EQ(f.measured_lines(), 0);
    std::lock_guard lock(f.cache.mutex);
    EXPECT_FALSE(f.cache.measurement);
}

}  // namespace
}  // namespace corvyn::net
