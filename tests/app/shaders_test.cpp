// The shader overlay's lifecycle on an application state with a fake overlay platform: when its
// thread runs, what it publishes, and how stopping, restarting and the exit treat it.

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <mutex>

#include "app/backups.h"
#include "app/shaders.h"
#include "app/window_rules.h"
#include "core/logging.h"
#include "support/state_fixture.h"
#include "support/testhost_process.h"

namespace corvyn::app {
namespace {

using namespace std::chrono_literals;
using shade::ShadersStatus;

// Process id of the single player process that the fixture lists; find_window is asked with the
// pids of the listed processes.
constexpr std::uint32_t kPlayerPid = 4100;

// Finds a window when asked to; its pipeline reports Running and then waits for the stop flag or
// the test, or fails at once with a chosen error.
class FakeOverlay final : public shade::ShaderOverlayPlatform {
public:
    // Stores the pids it was asked about and answers with the chosen window; answering none keeps
    // the shader thread waiting.
    std::optional<platform::WindowHandle> find_window(std::span<const std::uint32_t> pids) override {
        std::lock_guard lock(mutex_);
        asked_pids_ = std::vector<std::uint32_t>(pids.begin(), pids.end());
        return window_;
    }
    // Counts every run, then either fails at once with the chosen error or reports Running. The
    // report is sent with the mutex released, so a report that blocks, as in HoldingSink, doesn't
    // hold this object's lock.
    tl::expected<void, shade::ShadeError> run_pipeline(platform::WindowHandle, shade::PipelineRun& run) override {
        std::unique_lock lock(mutex_);
        ++runs_;
        if (error_) return tl::unexpected(shade::ShadeError{*error_});
        lock.unlock();
        run.report(ShadersStatus::running());
        lock.lock();
        running_ = true;
        cv_.notify_all();
        // Loops until the stop flag is set and no hold is on. Each 2 ms pass copies the live
        // params, so tests see new values without a new run.
        while (!(run.stop.load() && !hold_)) {
            seen_params_ = run.params.get();
            cv_.wait_for(lock, 2ms);
        }
        // Set only on the normal way out after a stop, so stop_seen tells a stopped pipeline from
        // one that never ran or failed.
        stopped_seen_ = true;
        running_ = false;
        cv_.notify_all();
        return {};
    }

    void set_window(std::optional<platform::WindowHandle> w) {
        std::lock_guard lock(mutex_);
        window_ = w;
    }
    void set_error(std::optional<std::string> e) {
        std::lock_guard lock(mutex_);
        error_ = std::move(e);
    }
    void set_hold(bool hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }
    // Waits up to 30 s for running_ to reach the wanted value; false means it timed out.
    bool wait_running(bool wanted) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 30s, [&] { return running_ == wanted; });
    }
    int runs() {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    config::ShaderParams seen_params() {
        std::lock_guard lock(mutex_);
        return seen_params_;
    }
    bool stop_seen() {
        std::lock_guard lock(mutex_);
        return stopped_seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // A window is present from the start, so the pipeline runs unless a test clears it.
    std::optional<platform::WindowHandle> window_ = 77;
    std::optional<std::string> error_;
    std::vector<std::uint32_t> asked_pids_;
    bool hold_ = false;
    bool running_ = false;
    bool stopped_seen_ = false;
    int runs_ = 0;
    config::ShaderParams seen_params_;
};

struct Shaders {
    // Logs at Debug to a temporary folder so count_log can read warnings, hands the overlay to the
    // fixture before load, and lists one player process.
    Shaders() {
        core::init_logging(logs.path(), core::LogLevel::Debug);
        f.shader_overlay = overlay;
        f.load();
        f.processes->set_processes({platform::ProcessInfo{"RobloxPlayerBeta.exe", 0, 0, 0, 0, kPlayerPid, 1, 1}});
    }
    // Stops every thread first, so no shader thread outlives the state or the fake overlay that it
    // uses.
    ~Shaders() { f.state->shaders.threads.stop_all(); }

    // Sets the three inputs that decide whether the thread should run: enabled in settings, a
    // current game session, and the running flag.
    void set(bool enabled, bool in_game, bool running) {
        f.state->settings->update([&](config::Settings& s) { s.shaders.enabled = enabled; });
        if (in_game)
            f.state->play.now_playing.set(playing::GameSession{1818, 9999, "job", std::nullopt, {}, roblox::ServerKind::Public});
        else
            f.state->play.now_playing.set(std::nullopt);
        f.state->roblox_running = running;
    }
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& e : f.events.named("shaders://status")) out.push_back(e.payload);
        return out;
    }
    bool wait_statuses(size_t n) {
        return testing::eventually([&] { return statuses().size() >= n; }, 30s);
    }
    // Takes slot_mutex so that the read doesn't race with changes to the thread slot.
    bool has_handle() {
        std::lock_guard lock(f.state->shaders.slot_mutex);
        return f.state->shaders.handle.has_value();
    }

    testing::TempDir logs;
    testing::StateFixture f{false};
    // Declared after f, so it is set on the fixture in the constructor body, before load.
    std::shared_ptr<FakeOverlay> overlay = std::make_shared<FakeOverlay>();
};

// Counts entries among the last 400 log lines whose level, area and message all match exactly.
int count_log(std::string_view level, std::string_view area, std::string_view msg) {
    int n = 0;
    for (const auto& e : core::tail_logs(400)) n += e.level == level && e.area == area && e.msg == msg;
    return n;
}

TEST(ShaderLifecycle, RunsExactlyWhenOnInAGameAndRobloxRuns) {
    // Goes through all 8 combinations of the three inputs. Only bits 7, with all three true, must
    // start the thread; for example bits 5 is enabled and running but not in a game.
    for (int bits = 0; bits < 8; ++bits) {
        const bool enabled = bits & 1, in_game = bits & 2, running = bits & 4;
        SCOPED_TRACE(::testing::Message() << "enabled " << enabled << " in game " << in_game << " running " << running);
        Shaders s;
        s.set(enabled, in_game, running);
        const auto before = shade::shader_generation().load();
        update_shader_thread(*s.f.state);
        EXPECT_EQ(s.has_handle(), bits == 7);
        // In every other case nothing may happen: no thread, no generation bump, no status event,
        // and status stays Off.
        if (bits != 7) {
            EXPECT_EQ(s.f.state->shaders.threads.running(), 0u);
            EXPECT_EQ(shade::shader_generation().load(), before);
            EXPECT_TRUE(s.statuses().empty());
            EXPECT_EQ(shader_status(*s.f.state), ShadersStatus::off());
            continue;
        }
        ASSERT_TRUE(s.overlay->wait_running(true));
        EXPECT_EQ(s.statuses(), std::vector<std::string>{R"({"state":"running"})"});
        EXPECT_EQ(shader_status(*s.f.state), ShadersStatus::running());
    }
}

TEST(ShaderLifecycle, AStopPublishesOffAtOnceAndDropsTheOldThreadsReports) {
    Shaders s;
    s.set(true, true, true);
    update_shader_thread(*s.f.state);
    ASSERT_TRUE(s.overlay->wait_running(true));
    const auto generation = shade::shader_generation().load();
    s.set(true, false, true);  // left the game
    update_shader_thread(*s.f.state);
    EXPECT_FALSE(s.has_handle());
    // Stopping bumps the shared generation by one and publishes Off at once, before the old thread
    // has even ended.
    EXPECT_EQ(shade::shader_generation().load(), generation + 1);
    EXPECT_EQ(s.statuses(), (std::vector<std::string>{R"({"state":"running"})", R"({"state":"off"})"}));
    ASSERT_TRUE(s.overlay->wait_running(false));
    // Waits for the old thread to end, so that its own reports have already had their chance.
    ASSERT_TRUE(testing::eventually([&] { return s.f.state->shaders.threads.running() == 0; }, 30s));
    // The old thread's own Off, and any later report of it, are dropped.
    set_shader_status(ShaderThreadContext{s.f.state.get(), generation}, ShadersStatus::running());
    EXPECT_EQ(s.statuses().size(), 2u);
    EXPECT_EQ(shader_status(*s.f.state), ShadersStatus::off());
}

TEST(ShaderLifecycle, OffAndOnAtOncePublishOnlyTheNewThreadsReports) {
    Shaders s;
    s.set(true, true, true);
    s.overlay->set_hold(true);  // the old thread stays in its pipeline after its stop
    update_shader_thread(*s.f.state);
    ASSERT_TRUE(s.overlay->wait_running(true));
    // Off and then on while the old thread is still held: only Running, Off and then the new
    // thread's Running may be published.
    s.set(false, true, true);
    update_shader_thread(*s.f.state);
    s.set(true, true, true);
    update_shader_thread(*s.f.state);
    ASSERT_TRUE(s.wait_statuses(3));
    s.overlay->set_hold(false);
    // Once released, the old thread ends, and only the new one is left running.
    ASSERT_TRUE(testing::eventually([&] { return s.f.state->shaders.threads.running() == 1; }, 30s));
    EXPECT_EQ(s.statuses(), (std::vector<std::string>{R"({"state":"running"})", R"({"state":"off"})",
                                                      R"({"state":"running"})"}));
}

// Keeps every event; holds the first "running" report inside emit until the test lets it go.
class HoldingSink final : public core::EventSink {
public:
    // Blocks the first running report, after noting that it entered, until release; later reports
    // pass straight through. Every event is stored as its name and payload.
    bool emit(std::string_view name, std::string payload) override {
        std::unique_lock lock(mutex_);
        if (payload == R"({"state":"running"})" && !released_) {
            entered_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return released_; });
        }
        events_.push_back(std::string(name) + " " + payload);
        return true;
    }
    bool wait_entered() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 30s, [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool entered_ = false, released_ = false;
    std::vector<std::string> events_;
};

TEST(ShaderLifecycle, AStopsOffIsNeverOvertakenByTheThreadsLastReport) {
    Shaders s;
    HoldingSink sink;
    s.f.state->set_event_sink(&sink);
    s.set(true, true, true);
    update_shader_thread(*s.f.state);
    ASSERT_TRUE(sink.wait_entered());  // the thread's Running passed the check and is being sent
    s.set(false, true, true);
    // The stop runs on its own thread, so the test can release the held report while the stop is
    // under way. The 50 ms sleep gives the stop time to reach its Off before the release.
    std::thread stopper([&] { update_shader_thread(*s.f.state); });
    std::this_thread::sleep_for(50ms);
    sink.release();
    stopper.join();
    // The held Running still comes first, so a stop's Off is never sent before a report that had
    // already passed the check.
    EXPECT_EQ(sink.events(), (std::vector<std::string>{R"(shaders://status {"state":"running"})",
                                                       R"(shaders://status {"state":"off"})"}));
    s.f.state->shaders.threads.stop_all();
    // Points the state back at the fixture's sink before HoldingSink, a local, goes away.
    s.f.state->set_event_sink(&s.f.events);
}

TEST(ShaderLifecycle, ANewLookReachesTheRunningThreadWithoutAnEvent) {
    Shaders s;
    s.set(true, true, true);
    update_shader_thread(*s.f.state);
    ASSERT_TRUE(s.overlay->wait_running(true));
    s.f.state->settings->update([](config::Settings& st) {
        // Per the checks below, contrast 3 is clamped to 1.5 and a NaN saturation becomes 1.0.
        st.shaders.params.contrast = 3;  // clamped
        st.shaders.params.saturation = std::numeric_limits<float>::quiet_NaN();
    });
    // The running thread is kept: one run and one status, with the new params read live by the
    // pipeline.
    update_shader_thread(*s.f.state);
    ASSERT_TRUE(testing::eventually([&] { return s.overlay->seen_params().contrast == 1.5f; }, 30s));
    EXPECT_EQ(s.overlay->seen_params().saturation, 1.0f);
    EXPECT_EQ(s.statuses().size(), 1u);
    EXPECT_EQ(s.overlay->runs(), 1);
}

TEST(ShaderLifecycle, TheExitSignalsWithoutTouchingStatusOrGeneration) {
    Shaders s;
    s.set(true, true, true);
    s.overlay->set_hold(true);
    update_shader_thread(*s.f.state);
    ASSERT_TRUE(s.overlay->wait_running(true));
    const auto generation = shade::shader_generation().load();
    // The exit event clears the slot and signals the thread, but leaves the generation and status
    // as they were and sends no Off.
    on_run_event(*s.f.state, shell::RunEvent{shell::RunEventKind::Exit});
    EXPECT_FALSE(s.has_handle());
    EXPECT_EQ(shade::shader_generation().load(), generation);
    EXPECT_EQ(shader_status(*s.f.state), ShadersStatus::running());
    EXPECT_EQ(s.statuses().size(), 1u);
    // With the hold lifted, the thread sees the stop flag and leaves its pipeline.
    s.overlay->set_hold(false);
    EXPECT_TRUE(s.overlay->wait_running(false));
    EXPECT_TRUE(s.overlay->stop_seen());
}

TEST(ShaderLifecycle, AThreadThatCantStartLeavesTheSlotEmptyAndIsTriedAgain) {
    Shaders s;
    s.set(true, true, true);
    // Refuses to spawn only the shader thread's name, with a temporary-resource error; other
    // threads still start.
    s.f.state->shaders.threads.set_spawn_gate(
        [](std::string_view name) -> std::optional<util::IoError> {
            if (name == "corvyn-shaders") return util::IoError{util::IoKind::Other, "Resource temporarily unavailable"};
            return std::nullopt;
        });
    // A failed spawn logs one warning, leaves the slot empty and the status Off, and publishes
    // nothing.
    update_shader_thread(*s.f.state);
    EXPECT_FALSE(s.has_handle());
    EXPECT_EQ(count_log("WARN", "shade", "Couldn't start the shader thread: Resource temporarily unavailable"), 1);
    EXPECT_EQ(shader_status(*s.f.state), ShadersStatus::off());
    EXPECT_TRUE(s.statuses().empty());
    // With the gate removed, the next update starts the thread, so the earlier failure isn't
    // remembered.
    s.f.state->shaders.threads.set_spawn_gate({});
    update_shader_thread(*s.f.state);
    EXPECT_TRUE(s.has_handle());
    EXPECT_TRUE(s.overlay->wait_running(true));
}

TEST(ShaderLifecycle, WaitingEverySecondWhileNoWindowCanBeFound) {
    Shaders s;
    s.overlay->set_window(std::nullopt);
    s.set(true, true, true);
    update_shader_thread(*s.f.state);
    ASSERT_TRUE(s.wait_statuses(1));
    // One sleeper means the thread is asleep on the test clock after its first Waiting; advancing
    // 1 s wakes it for another pass and another Waiting.
    ASSERT_TRUE(testing::eventually([&] { return s.f.clock->sleepers() == 1; }, 30s));
    EXPECT_EQ(s.statuses().size(), 1u);
    s.f.clock->advance(1s);
    ASSERT_TRUE(s.wait_statuses(2));
    for (const auto& e : s.statuses()) EXPECT_EQ(e, R"({"state":"waiting"})");
    // A window appears: the next pass runs the pipeline.
    s.overlay->set_window(5);
    // The thread must be asleep again before the clock moves, or the advance would be lost.
    ASSERT_TRUE(testing::eventually([&] { return s.f.clock->sleepers() == 1; }, 30s));
    s.f.clock->advance(1s);
    ASSERT_TRUE(s.overlay->wait_running(true));
    EXPECT_EQ(s.statuses().back(), R"({"state":"running"})");
}

TEST(ShaderLifecycle, AFailedPipelineIsRetriedAfterFiveSecondsAndAStopEndsTheWait) {
    Shaders s;
    // Every run fails at once with this text; the status becomes failed with it as the detail, and
    // one warning is logged.
    s.overlay->set_error("OpenGL: no GLX on this display");
    s.set(true, true, true);
    update_shader_thread(*s.f.state);
    ASSERT_TRUE(s.wait_statuses(1));
    EXPECT_EQ(s.statuses()[0], R"({"state":"failed","detail":"OpenGL: no GLX on this display"})");
    EXPECT_EQ(count_log("WARN", "shade", "Shaders stopped: OpenGL: no GLX on this display"), 1);
    EXPECT_EQ(shader_status(*s.f.state), ShadersStatus::failed("OpenGL: no GLX on this display"));
    // Tried again once 50 waits of 100 ms have passed, not before.
    // Each step waits for the thread to be asleep again, so no step is taken twice for one wait.
    auto waited = 0ms;
    long sleeps = 0;
    // waited counts test-clock time only. The loop ends when the second run appears or after 10 s,
    // if no retry ever comes.
    while (s.overlay->runs() == 1 && waited < 10s) {
        ASSERT_TRUE(testing::eventually(
            [&] {
                return (s.f.clock->sleepers() == 1 && s.f.clock->sleeps_started() > sleeps) || s.overlay->runs() == 2;
            },
            30s));
        if (s.overlay->runs() == 2) break;
        sleeps = s.f.clock->sleeps_started();
        s.f.clock->advance(100ms);
        waited += 100ms;
    }
    ASSERT_TRUE(s.wait_statuses(2));
    EXPECT_EQ(s.overlay->runs(), 2);
    // The retry must come after 5000 to 5500 ms, that is 50 to 55 steps of 100 ms.
    EXPECT_GE(waited, 5000ms);
    EXPECT_LE(waited, 5500ms);
    // Off during the wait: Off at once, and the thread ends within one 100 ms step.
    ASSERT_TRUE(testing::eventually([&] { return s.f.clock->sleepers() == 1; }, 30s));
    s.set(false, true, true);
    update_shader_thread(*s.f.state);
    EXPECT_EQ(s.statuses().back(), R"({"state":"off"})");
    s.f.clock->advance(100ms);
    ASSERT_TRUE(testing::eventually([&] { return s.f.state->shaders.threads.running() == 0; }, 30s));
    // No third run: the stop ended the wait before any retry.
    EXPECT_EQ(s.overlay->runs(), 2);
}

TEST(ShaderLifecycle, ARestoredBackupBringsTheOverlayInLine) {
    Shaders s;
    s.set(false, true, true);
    auto wanted = s.f.state->settings->snapshot();
    wanted.shaders.enabled = true;
    // A bundle whose settings differ only in shaders.enabled; applying it must start the overlay
    // just as a settings change would.
    auto bundle = build_backup_bundle(BackupReason::Manual, wanted, s.f.state->profiles.snapshot(), *s.f.clock);
    ASSERT_TRUE(apply_backup_bundle(*s.f.state, nullptr, bundle, BackupReason::BeforeRestore));
    EXPECT_TRUE(s.has_handle());
    ASSERT_TRUE(s.overlay->wait_running(true));
    wanted.shaders.enabled = false;
    bundle = build_backup_bundle(BackupReason::Manual, wanted, s.f.state->profiles.snapshot(), *s.f.clock);
    // A second bundle with shaders off stops the thread and publishes Off.
    ASSERT_TRUE(apply_backup_bundle(*s.f.state, nullptr, bundle, BackupReason::BeforeImport));
    EXPECT_FALSE(s.has_handle());
    EXPECT_EQ(s.statuses().back(), R"({"state":"off"})");
}

TEST(ShaderLifecycle, ShadersInfoAnswersTheStatusAndTheSevenLooks) {
    Shaders s;
    // Before any thread has run, the status is off and the seven presets come in a fixed order
    // with their labels.
    auto answer = s.f.call("shaders_info");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json,
              R"({"status":{"state":"off"},"presets":[{"id":"vivid","label":"Vivid"},{"id":"cinematic","label":"Cinematic"},)"
              R"({"id":"crisp","label":"Crisp"},{"id":"warm","label":"Golden hour"},{"id":"cool","label":"Moonlight"},)"
              R"({"id":"soft","label":"Soft glow"},{"id":"noir","label":"Noir"}]})");
    // A status carrying the current generation is accepted, so the next answer includes it, with
    // its inner quotes escaped.
    set_shader_status(ShaderThreadContext{s.f.state.get(), shade::shader_generation().load()},
                      ShadersStatus::failed("capture: no \"Composite\""));
    answer = s.f.call("shaders_info");
    // Only the status part is compared, up to the presets key.
    EXPECT_EQ(answer.json.substr(0, answer.json.find(",\"presets\"")),
              R"({"status":{"state":"failed","detail":"capture: no \"Composite\""})");
}

}  // namespace
}  // namespace corvyn::app
