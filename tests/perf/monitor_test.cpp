#include "perf/monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/perf_wiring.h"
#include "app/window_rules.h"
#include "core/logging.h"
#include "shell/shell.h"
#include "support/fake_perf_source.h"
#include "support/state_fixture.h"
#include "support/manual_clock.h"
#include "support/testhost_process.h"

namespace corvyn::perf {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// A state whose monitor samples the fake source and the fake processes on the manual clock.
struct MonitorFixture {
    // Logging starts first so that count_log can see the start and stop messages; the fake source
    // is put into the state before any watch can start the worker.
    MonitorFixture() {
        core::init_logging(f.dir / "logs", core::LogLevel::Debug);
        f.state->perf_monitor.source = source;
        source->set_system_times(platform::SystemTimes{0, 1000, 0});
        // The first sample reports memoryUsed as 6 GiB, which is the total minus this second
        // figure.
        source->set_memory(platform::MemoryStatus{16ull << 30, 10ull << 30});
    }

    void watch(const std::string& name, bool active) {
        // perf_watch answers null on success.
        auto answer = f.call("perf_watch", R"({"source":")" + name + R"(","active":)" + (active ? "true" : "false") + "}");
        ASSERT_TRUE(answer.ok) << answer.json;
        EXPECT_EQ(answer.json, "null");
    }
    bool running() {
        // The worker optional is read under the monitor's own mutex.
        std::lock_guard lock(f.state->perf_monitor.mutex);
        return f.state->perf_monitor.worker.has_value();
    }
    std::vector<nlohmann::json> samples() const {
        std::vector<nlohmann::json> out;
        for (const auto& e : f.events.named("perf://sample")) out.push_back(nlohmann::json::parse(e.payload));
        return out;
    }
    // Waits until `count` samples were sent.
    std::vector<nlohmann::json> wait_samples(size_t count) const {
        EXPECT_TRUE(eventually([&] { return samples().size() >= count; }, 30s)) << "samples: " << samples().size();
        return samples();
    }
    // Moves the manual clock one pacing step at a time until the next sample is sent.
    nlohmann::json next_sample(std::chrono::milliseconds interval = 1000ms) {
        const size_t before = samples().size();
        // Each 50 ms step first waits until the worker sleeps on the clock, so no advance is lost
        // while it is busy; a 1000 ms interval takes 20 steps.
        for (auto passed = 0ms; passed < interval; passed += 50ms) {
            EXPECT_TRUE(eventually([&] { return f.clock->sleepers() > 0; }, 30s));
            f.clock->advance(50ms);
        }
        auto all = wait_samples(before + 1);
        // If the wait fails and no samples exist, the result is a null JSON value rather than an
        // exception.
        return all.empty() ? nlohmann::json() : all.back();
    }
    static int count_log(std::string_view message) {
        int n = 0;
        // Counts the exact message matches among the last 400 log entries.
        for (const auto& entry : core::tail_logs(400)) n += entry.msg == message;
        return n;
    }

    testing::StateFixture f;
    // The fixture shares this source with the state, so a test can still script readings after the
    // worker holds it.
    std::shared_ptr<testing::FakePerfSource> source = std::make_shared<testing::FakePerfSource>();
};

TEST(PerfMonitor, RunsWhileSomeoneWatchesAndMonitoringIsOn) {
    MonitorFixture m;
    m.watch("home", true);
    m.watch("performance", true);
    EXPECT_TRUE(m.running());
    m.watch("home", false);
    EXPECT_TRUE(m.running());
    m.watch("never-registered", false);  // changes nothing
    EXPECT_TRUE(m.running());
    m.watch("performance", true);  // a name twice, dropped once
    m.watch("performance", false);
    // Watchers behave like a set of names: adding performance twice and removing it once leaves no
    // watcher, so the worker stops.
    EXPECT_FALSE(m.running());
    // Only one start and one stop are logged, because the calls that left the running state alone
    // log nothing.
    EXPECT_EQ(MonitorFixture::count_log("Performance monitor started"), 1);
    EXPECT_EQ(MonitorFixture::count_log("Performance monitor stopped"), 1);

    // Monitoring off: the page is remembered, no thread; switching it on starts one.
    ASSERT_TRUE(m.f.call("settings_update", R"({"patch":{"performance":{"monitoring":false}}})").ok);
    m.watch("home", true);
    EXPECT_FALSE(m.running());
    ASSERT_TRUE(m.f.call("settings_update", R"({"patch":{"performance":{"monitoring":true}}})").ok);
    EXPECT_TRUE(m.running());
    ASSERT_TRUE(m.f.call("settings_update", R"({"patch":{"performance":{"monitoring":false}}})").ok);
    EXPECT_FALSE(m.running());
    // Turning monitoring off stops the worker and logs a second stop.
    EXPECT_EQ(MonitorFixture::count_log("Performance monitor stopped"), 2);
}

TEST(PerfMonitor, SamplesSystemAndRobloxFigures) {
    MonitorFixture m;
    m.source->set_processor_count(2);
    m.source->queue_gpu_reading(platform::GpuCounterReading{
        {{"pid_500_engtype_3D", 30.0}, {"pid_501_engtype_3D", 20.0}, {"pid_9_engtype_Copy", 40.0}},
        {{"pid_500_luid_a", 1000.0}, {"pid_501_luid_a", 24.0}}});
    m.f.processes->set_processes({testing::process_entry("explorer.exe", 9)});
    m.watch("home", true);

    auto first = m.wait_samples(1).at(0);
    // Only explorer.exe is running, so the roblox entry is null.
    EXPECT_EQ(first["roblox"], nullptr);
    EXPECT_EQ(first["system"]["memoryTotal"], 16ull << 30);
    EXPECT_EQ(first["system"]["memoryUsed"], 6ull << 30);
    EXPECT_EQ(first["system"]["cpuPercent"], nullptr);  // the times didn't advance since priming
    // System GPU is the busiest engine type summed over pids: 3D at 30 + 20 = 50 beats Copy at 40.
    EXPECT_EQ(first["system"]["gpuPercent"], 50.0);
    EXPECT_EQ(first["gpuError"], nullptr);
    EXPECT_EQ(first["fpsStatus"], nlohmann::json::parse(R"({"state":"measuring"})"));
    // at is the sample's wall time in milliseconds, read from the manual clock.
    EXPECT_EQ(first["at"], 1'700'000'000'000ull);

    // Two players; the later one of equal working sets is the main one.
    auto player = [](std::uint32_t pid, std::uint64_t cpu, std::uint64_t ws) {
        auto p = testing::process_entry("robloxplayerbeta.EXE", pid);
        p.cpu_time = cpu;
        p.working_set = ws;
        p.private_bytes = ws / 2;
        return p;
    };
    // Both players have a working set of 4000 and pid 501 is picked; working set and private bytes
    // are summed over both players, giving 8000 and 4000.
    m.f.processes->set_processes({player(500, 0, 4000), player(501, 0, 4000)});
    // These new system times give a system CPU figure of 75% in the next sample.
    m.source->set_system_times(platform::SystemTimes{500, 2000, 1000});
    auto second = m.next_sample();
    ASSERT_TRUE(second["roblox"].is_object());
    EXPECT_EQ(second["roblox"]["pid"], 501);
    EXPECT_EQ(second["roblox"]["processes"], 2);
    EXPECT_EQ(second["roblox"]["cpuPercent"], nullptr);  // counted from the next sample
    EXPECT_EQ(second["roblox"]["workingSet"], 8000);
    EXPECT_EQ(second["roblox"]["privateBytes"], 4000);
    // gpuPercent is 30, pid 500's 3D figure rather than the 50 sum, while gpuMemory adds both
    // pids, 1000 + 24.
    EXPECT_EQ(second["roblox"]["gpuPercent"], 30.0);
    EXPECT_EQ(second["roblox"]["gpuMemory"], 1024);
    EXPECT_EQ(second["roblox"]["frames"], nullptr);
    EXPECT_EQ(second["system"]["cpuPercent"], 75.0);
    // The two samples lie one paced interval, 1000 ms, apart.
    EXPECT_EQ(second["at"].get<std::uint64_t>() - first["at"].get<std::uint64_t>(), 1000u);

    // One second of CPU time over one second on two processors; frames at 20 per second.
    m.f.processes->set_processes({player(500, 10'000'000, 4000), player(501, 0, 4000)});
    const double now = 11644473600.0 + 1'700'000'002.0;
    // Twenty frames 50 ms apart, the last one 0.025 s before the third sample's time, all fall
    // inside its last second.
    for (int i = 0; i < 20; ++i) m.source->deliver_frame(501, now - 0.975 + i * 0.05);
    auto third = m.next_sample();
    // The 10,000,000 units were gained by pid 500, not by the main pid 501, so the CPU figure
    // covers all the players: one second over one second on two processors gives 50%.
    EXPECT_EQ(third["roblox"]["cpuPercent"], 50.0);
    ASSERT_TRUE(third["roblox"]["frames"].is_object()) << third.dump();
    EXPECT_EQ(third["roblox"]["frames"]["fps"], 20.0);
    EXPECT_NEAR(third["roblox"]["frames"]["frameTimeAvgMs"].get<double>(), 50.0, 0.01);
    EXPECT_EQ(third["roblox"]["frames"]["frames"], 20);

    m.watch("home", false);
    // Dropping the last watcher also stops the frame trace.
    EXPECT_FALSE(m.source->following_frames());
}

TEST(PerfMonitor, MissingGpuAndFrameCounting) {
    MonitorFixture m;
    m.source->refuse_gpu({platform::GpuCountersRefused::Stage::EngineCounter, 2});
    m.source->refuse_frames({false, "Couldn't open the frame trace"});
    m.source->set_memory(std::nullopt);
    m.f.processes->set_processes({testing::process_entry("RobloxPlayerBeta.exe", 77)});
    m.watch("home", true);
    // Two samples are taken, and each one must carry the same errors.
    auto samples = m.wait_samples(1);
    m.next_sample();
    for (const auto& s : m.samples()) {
        EXPECT_EQ(s["gpuError"], "GPU engine counters are unavailable on this system (0x00000002)");
        EXPECT_EQ(s["system"]["gpuPercent"], nullptr);
        // A missing memory status reports zeros rather than null.
        EXPECT_EQ(s["system"]["memoryTotal"], 0);
        EXPECT_EQ(s["system"]["memoryUsed"], 0);
        EXPECT_EQ(s["roblox"]["gpuPercent"], nullptr);
        EXPECT_EQ(s["roblox"]["gpuMemory"], nullptr);
        EXPECT_EQ(s["roblox"]["frames"], nullptr);
        EXPECT_EQ(s["fpsStatus"],
                  nlohmann::json::parse(R"({"state":"unavailable","detail":"Couldn't open the frame trace"})"));
    }
    // Over both samples the GPU refusal is logged once and the counters are opened once.
    EXPECT_EQ(MonitorFixture::count_log(
                  "GPU counters unavailable: GPU engine counters are unavailable on this system (0x00000002)"),
              1);
    // The frame failure is logged in the debug form of its FpsStatus.
    EXPECT_EQ(MonitorFixture::count_log(R"(Frame timing unavailable: Unavailable("Couldn't open the frame trace"))"), 1);
    EXPECT_EQ(m.source->gpu_opens(), 1);
}

TEST(PerfMonitor, SettingsChangesAndRestoresRestartIt) {
    MonitorFixture m;
    m.f.processes->set_processes({testing::process_entry("RobloxPlayerBeta.exe", 77)});
    m.watch("home", true);
    m.wait_samples(1);
    m.next_sample();
    // With no CPU time gained between the first two samples the figure is 0.0, not null.
    EXPECT_EQ(m.samples().back()["roblox"]["cpuPercent"], 0.0);

    // A new interval: a new thread, whose first sample starts the CPU figures afresh.
    ASSERT_TRUE(m.f.call("settings_update", R"({"patch":{"performance":{"sampleMs":2000}}})").ok);
    // A settings change restarts the worker: a second start is logged while no stop is, so a
    // restart logs no stop.
    EXPECT_EQ(MonitorFixture::count_log("Performance monitor started"), 2);
    EXPECT_EQ(MonitorFixture::count_log("Performance monitor stopped"), 0);
    // The third sample is the first from the new worker.
    auto first = m.wait_samples(3).back();
    EXPECT_EQ(first["roblox"]["cpuPercent"], nullptr);
    auto later = m.next_sample(2000ms);
    // Samples are now 2000 ms apart.
    EXPECT_EQ(later["at"].get<std::uint64_t>() - first["at"].get<std::uint64_t>(), 2000u);

    // Frame counting off: no trace, "off", no frames.
    const int starts = m.source->frame_starts();
    ASSERT_TRUE(m.f.call("settings_update", R"({"patch":{"performance":{"fpsCounter":false}}})").ok);
    auto off = m.wait_samples(5).back();
    EXPECT_EQ(off["fpsStatus"], nlohmann::json::parse(R"({"state":"off"})"));
    EXPECT_EQ(off["roblox"]["frames"], nullptr);
    // frame_starts is unchanged, so the restarted worker never asked the source for frames.
    EXPECT_EQ(m.source->frame_starts(), starts);

    // A change elsewhere leaves the monitor alone; a reset of the settings restarts it.
    ASSERT_TRUE(m.f.call("settings_update", R"({"patch":{"discord":{"showGame":false}}})").ok);
    // Three starts so far: the fpsCounter change restarted the worker, and the discord change did
    // not.
    EXPECT_EQ(MonitorFixture::count_log("Performance monitor started"), 3);
    ASSERT_TRUE(m.f.call("recovery_reset_settings").ok);
    EXPECT_EQ(MonitorFixture::count_log("Performance monitor started"), 4);
    EXPECT_TRUE(m.running());
}

TEST(PerfMonitor, QuittingStopsIt) {
    MonitorFixture m;
    m.watch("home", true);
    m.wait_samples(1);
    ASSERT_TRUE(m.running());
    // The shell's Exit run event stops both the worker and the frame trace.
    app::on_run_event(*m.f.state, shell::RunEvent{shell::RunEventKind::Exit, 0});
    EXPECT_FALSE(m.running());
    EXPECT_FALSE(m.source->following_frames());
}

// The real clock: a stop during the pacing wait and a stop in the middle of work.
TEST(PerfMonitor, StopsPromptly) {
    auto source = std::make_shared<testing::FakePerfSource>();
    auto processes = std::make_shared<testing::FakeProcesses>();
    std::atomic<int> sent{0};
    PerfMonitorSlot slot;
    set_watcher(slot, "home", true);
    auto params = [&] {
        MonitorParams p;
        p.emit = [&](std::string_view, std::string) { ++sent; };
        // An hour: a stop that waited out the pacing would run far past the guard.
        p.interval_ms = 3'600'000;
        p.source = source;
        p.processes = processes;
        p.clock = util::system_clock();
        return p;
    };
    sync_perf_monitor(slot, true, params);
    // The first sample is sent before the hour-long wait begins.
    ASSERT_TRUE(eventually([&] { return sent.load() == 1; }, 30s));
    const auto start = std::chrono::steady_clock::now();
    // Removing the watcher and syncing again stops the worker, and the sync must return well
    // within the guard, so the stop has to end the sleep early.
    set_watcher(slot, "home", false);
    sync_perf_monitor(slot, true, params);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "hang guard";
    // The worker is cleared, and no second sample went out during the stop.
    EXPECT_FALSE(slot.worker);
    EXPECT_EQ(sent.load(), 1);
}

// A manual clock that notes every sleep asked of it.
class SleepRecordingClock final : public util::Clock {
public:
    util::SysTime now() const override { return inner_.now(); }
    util::MonoTime monotonic() const override { return inner_.monotonic(); }
    // Records each duration before passing the call on, so the test sees the asked length even
    // while the sleep is still waiting.
    bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) const override {
        {
            std::lock_guard lock(mutex_);
            asked_.push_back(duration);
        }
        return inner_.sleep_for(duration, stop);
    }
    std::vector<std::chrono::nanoseconds> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    int sleepers() const { return inner_.sleepers(); }
    void advance(std::chrono::nanoseconds by) { inner_.advance(by); }

private:
    testing::ManualClock inner_;
    // These are mutable so that the const sleep_for can record under the lock.
    mutable std::mutex mutex_;
    mutable std::vector<std::chrono::nanoseconds> asked_;
};

// Between two samples the thread sleeps once, for the rest of the interval: an idle launcher
// showing Home shouldn't wake twenty times a second to look at the clock. A stop still ends the
// wait at once (StopsPromptly).
TEST(PerfMonitor, SleepsOnceForTheRestOfTheInterval) {
    auto source = std::make_shared<testing::FakePerfSource>();
    auto processes = std::make_shared<testing::FakeProcesses>();
    auto clock = std::make_shared<SleepRecordingClock>();
    std::atomic<int> sent{0};
    PerfMonitorSlot slot;
    set_watcher(slot, "home", true);
    auto params = [&] {
        MonitorParams p;
        p.emit = [&](std::string_view, std::string) { ++sent; };
        p.interval_ms = 1000;
        p.source = source;
        p.processes = processes;
        p.clock = clock;
        return p;
    };
    sync_perf_monitor(slot, true, params);
    for (int samples = 1; samples <= 3; ++samples) {
        // Each round waits until sample n is sent and the worker sleeps again, then expects n
        // sleeps so far, each one for the full 1000 ms.
        ASSERT_TRUE(eventually([&] { return sent.load() == samples && clock->sleepers() > 0; }, 30s));
        EXPECT_EQ(clock->asked(), std::vector<std::chrono::nanoseconds>(samples, 1000ms));
        // Advancing one full interval ends that single sleep and leads to the next sample.
        clock->advance(1000ms);
    }
    set_watcher(slot, "home", false);
    // Stops the worker so the test does not end with a running thread.
    sync_perf_monitor(slot, true, params);
}

TEST(PerfMonitor, AThreadThatCantBeCreatedIsTriedAgainLater) {
    testing::TempDir dir;
    core::init_logging(dir / "logs", core::LogLevel::Debug);
    PerfMonitorSlot slot;
    int attempts = 0;
    // start_thread is the slot's hook for creating the worker; this one always throws the system
    // error that a failed thread creation would raise.
    slot.start_thread = [&](std::function<void(std::stop_token)>) -> std::jthread {
        ++attempts;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    set_watcher(slot, "home", true);
    // Default params are enough because no thread is ever started.
    auto params = [] { return MonitorParams{}; };
    sync_perf_monitor(slot, true, params);
    // The failure leaves no worker, so the next sync tries again, which makes two attempts.
    EXPECT_FALSE(slot.worker);
    sync_perf_monitor(slot, true, params);
    EXPECT_EQ(attempts, 2);
    auto logs = core::tail_logs(10);
    ASSERT_FALSE(logs.empty());
    // The failure is logged at error level under the state area, with the reason added after the
    // fixed text.
    EXPECT_EQ(logs.back().level, "ERROR");
    EXPECT_EQ(logs.back().area, "state");
    EXPECT_TRUE(logs.back().msg.starts_with("Couldn't start the performance monitor: ")) << logs.back().msg;
}

}  // namespace
}  // namespace corvyn::perf
