/*
 * Tests the roblox_restart and roblox_launch commands and app_ready's launch-on-start path, all
 * driven through the launch fixture's command calls. The tests check status events, started and
 * ended processes, and the shared state flags. A ManualClock controls every pause: a test waits
 * until a sleeper has registered and then advances time, so a run's sleep finishes only when the
 * test moves the clock. StubbornProcesses keeps a player listed however it is ended, which drives
 * the can't-close failure.
 */
#include "session/launch_entry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "platform/os_error.h"
#include "session/launch_status.h"
#include "session/neighbours.h"
#include "support/launch_fixture.h"

namespace corvyn::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::LaunchFixture;

using FakeLaunch = testing::FakeProcessLaunch;

// With no player listed, nothing is ended and stepped_aside stays set; the command itself returns
// JSON null.
TEST(Restart, WithoutARunningPlayerItLaunchesAtOnceAndLeavesTheFlags) {
    FakeLaunch l;
    l.f.state->stepped_aside = true;
    ASSERT_EQ(l.f.call("roblox_restart", R"({"rejoin":false})").json, "null");
    // No clock movement: there is no pause before the run.
    ASSERT_TRUE(l.wait_for_start());
    EXPECT_EQ(l.f.statuses().front(), json::parse(R"({"state":"preparing","step":"Quitting Roblox"})"));
    EXPECT_TRUE(l.f.state->stepped_aside.load());
    EXPECT_FALSE(l.f.state->restarting.load());
    EXPECT_TRUE(l.processes->ended().empty());
}

// Process 77 is ended and the three flags are cleared before the pause. Nothing starts until the
// clock moves one second, and then input "1818" becomes a place link.
TEST(Restart, EndsTheRunningPlayersThenPausesAndLaunches) {
    FakeLaunch l;
    l.processes->set_processes({testing::process_entry("RobloxPlayerBeta.exe", 77)});
    l.f.state->roblox_running = true;
    l.f.state->stepped_aside = true;
    ASSERT_TRUE(l.f.call("roblox_restart", R"({"input":"1818","rejoin":true})").ok);
    // Ended, then the one-second pause.
    ASSERT_TRUE(LaunchFixture::wait_until([&] { return l.clock->sleepers() > 0; }));
    EXPECT_EQ(l.processes->ended(), std::vector<uint32_t>{77});
    EXPECT_TRUE(l.processes->started().empty());
    EXPECT_FALSE(l.f.state->stepped_aside.load());
    EXPECT_FALSE(l.f.state->restarting.load());
    EXPECT_FALSE(l.f.state->roblox_running.load());
    l.clock->advance(1s);
    ASSERT_TRUE(l.wait_for_start());
    EXPECT_EQ(l.processes->started()[0].arguments, std::vector<std::string>{"roblox://placeId=1818"});
}

TEST(Restart, RejoinLaunchesWhatIsBeingPlayed) {
    // playing is what the neighbours report as the current server; arguments is what the started
    // player must receive.
    struct Case {
        std::optional<NowPlayingServer> playing;
        std::string args_json;
        std::vector<std::string> arguments;
    };
    const std::string job = "0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0";
    const Case cases[] = {
        {std::nullopt, R"({"rejoin":true})", {}},
        {NowPlayingServer{920587237, job, ServerKind::Public}, R"({"rejoin":true})",
         {"roblox://placeId=920587237&gameInstanceId=0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0"}},
        {NowPlayingServer{920587237, job, ServerKind::Private}, R"({"input":" \t","rejoin":true})",
         {"roblox://placeId=920587237"}},
        {NowPlayingServer{920587237, job, ServerKind::Reserved}, R"({"rejoin":true})",
         {"roblox://placeId=920587237"}},
        // Without rejoin the app opens; input text wins over rejoin.
        {NowPlayingServer{920587237, job, ServerKind::Public}, R"({"rejoin":false})", {}},
        {NowPlayingServer{920587237, job, ServerKind::Public}, R"({"input":"606","rejoin":true})",
         {"roblox://placeId=606"}},
    };
    // Each case gets a fresh FakeLaunch, so started()[0] is that case's own start.
    for (const auto& c : cases) {
        // Only a Public server is rejoined by instance, with its job id lowercased. Private and
        // Reserved servers rejoin by place only. Whitespace-only input counts as no input, and
        // nothing playing means no arguments.
        SCOPED_TRACE(c.args_json);
        FakeLaunch l;
        l.neighbours->set_now_playing(c.playing);
        ASSERT_TRUE(l.f.call("roblox_restart", c.args_json).ok);
        ASSERT_TRUE(l.wait_for_start());
        EXPECT_EQ(l.processes->started()[0].arguments, c.arguments);
    }
}

// The bad link is refused before any status goes out. Once roblox_launch has claimed the launch, a
// restart gets launch.busy.
TEST(Restart, RefusesBadInputAndABusyLaunch) {
    FakeLaunch l;
    auto bad = l.f.call("roblox_restart", R"({"input":"roblox-player:x","rejoin":false})");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(json::parse(bad.json)["code"], "invalid_input");
    EXPECT_TRUE(l.f.statuses().empty());

    ASSERT_TRUE(l.f.call("roblox_launch", "{}").ok);
    auto busy = l.f.call("roblox_restart", R"({"rejoin":false})");
    EXPECT_EQ(json::parse(busy.json)["code"], "launch.busy");
}

// A player that stays listed however it is ended.
class StubbornProcesses final : public platform::Processes {
public:
    // When end_error_ is set, every end() call returns that error.
    explicit StubbornProcesses(std::optional<util::IoError> end_error) : end_error_(std::move(end_error)) {}
    // Pid 77 is reported on every call, so the player never disappears after being ended.
    tl::expected<std::vector<platform::ProcessInfo>, util::IoError> list() override {
        return std::vector<platform::ProcessInfo>{testing::process_entry("RobloxPlayerBeta.exe", 77)};
    }
    tl::expected<platform::Started, util::IoError> start(const platform::StartRequest&) override {
        ++starts;
        return platform::Started{};
    }
    tl::expected<void, util::IoError> end(uint32_t) override {
        ++ends;
        if (end_error_) return tl::unexpected(*end_error_);
        return {};
    }
    // Every wait times out, so only the clock-driven checks decide when the run gives up.
    platform::WaitResult wait(uint32_t, std::chrono::milliseconds, std::stop_token) override {
        return platform::WaitResult::TimedOut;
    }
    std::atomic<int> starts{0};
    std::atomic<int> ends{0};

private:
    std::optional<util::IoError> end_error_;
};

// With EPERM from end(), the details carry that error's text. When end() succeeds but the player
// stays listed, the details carry a fixed sentence. In both cases end() is called once and nothing
// is started.
TEST(Restart, APlayerStillListedAfterEightSecondsWontClose) {
    struct Case {
        std::optional<util::IoError> error;
        std::string details;
    };
    const Case cases[] = {
        {platform::io_error_from_errno(EPERM), platform::io_error_from_errno(EPERM).text},
        {std::nullopt, "Roblox is still running after being ended"},
    };
    for (const auto& c : cases) {
        auto clock = std::make_shared<testing::ManualClock>();
        auto processes = std::make_shared<StubbornProcesses>(c.error);
        LaunchFixture f(LaunchFixture::Options{clock, processes, {}});
        ASSERT_TRUE(f.call("roblox_restart", R"({"rejoin":false})").ok);
        ASSERT_TRUE(LaunchFixture::wait_until([&] { return clock->sleepers() > 0; }));
        // Moving the clock to the eight-second mark must not yet end the launch.
        clock->advance(8s);
        ASSERT_TRUE(LaunchFixture::wait_until([&] { return clock->sleepers() > 0; }));
        EXPECT_TRUE(f.state->launch.get().is_busy());  // exactly 8 seconds doesn't end it
        // Advances 100 ms each time the run is asleep, until the status leaves busy.
        ASSERT_TRUE(LaunchFixture::wait_until([&] {
            if (clock->sleepers() > 0) clock->advance(100ms);
            return !f.state->launch.get().is_busy();
        }));
        auto status = f.state->launch.get();
        ASSERT_TRUE(status.problem);
        EXPECT_EQ(status.problem->code, "roblox.wont_close");
        EXPECT_EQ(status.problem->details, c.details);
        EXPECT_EQ(processes->ends.load(), 1);
        EXPECT_EQ(processes->starts.load(), 0);
        EXPECT_FALSE(f.state->restarting.load());
        // The failure is also recorded as the last launch's outcome.
        EXPECT_EQ(f.state->settings->snapshot().last_launch->outcome, "failed");
    }
}

TEST(LaunchThread, AnErrorEscapingTheRunNeverLeavesTheStatusBusy) {
    struct Case {
        // A pointer to the FakeNeighbours flag that makes that step throw.
        std::atomic<bool> testing::FakeNeighbours::*fault;
        LaunchStatus::State state;  // where the status ends
        bool recorded_failed;
    };
    const Case cases[] = {
        // Before the player starts: the launch fails like any other failure.
        {&testing::FakeNeighbours::reapply_throws, LaunchStatus::State::Failed, true},
        // Once Roblox is reported running, that status stays.
        {&testing::FakeNeighbours::presence_throws, LaunchStatus::State::Running, false},
    };
    for (const auto& c : cases) {
        FakeLaunch l;
        l.f.state->settings->update([](config::Settings& s) { s.roblox.verify_after_launch = false; });
        (*l.neighbours.*c.fault) = true;
        ASSERT_TRUE(l.f.call("roblox_launch", "{}").ok);
        // Drives the clock until the launch thread has exited.
        ASSERT_TRUE(l.drive([&] { return l.f.state->threads.running() == 0; }));
        const LaunchStatus status = l.f.state->launch.get();
        EXPECT_EQ(status.state, c.state);
        auto last = l.f.state->settings->snapshot().last_launch;
        // Only the throw before the player starts records a failed last launch.
        EXPECT_EQ(last.has_value() && last->outcome == "failed", c.recorded_failed);
        if (c.state == LaunchStatus::State::Failed) {
            ASSERT_TRUE(status.problem);
            EXPECT_EQ(status.problem->code, "internal");
            EXPECT_EQ(status.problem->what, "A background task stopped unexpectedly.");
            EXPECT_EQ(status.problem->details, "the customisation ledger is damaged");
            EXPECT_TRUE(l.processes->started().empty());
        }
        // The next launch isn't refused as busy.
        (*l.neighbours.*c.fault) = false;
        l.processes->set_processes({});
        EXPECT_TRUE(l.f.call("roblox_launch", "{}").ok);
    }
}

// While Roblox is running, app_ready emits nothing. Once it isn't, the launch starts with no
// arguments.
TEST(LaunchOnStart, RunsOnceWhileRobloxIsNotRunning) {
    FakeLaunch l;
    l.f.state->settings->update([](config::Settings& s) { s.general.launch_roblox_on_start = true; });
    l.f.state->roblox_running = true;
    EXPECT_EQ(l.f.call("app_ready").json, "null");
    EXPECT_TRUE(l.f.statuses().empty());

    l.f.state->roblox_running = false;
    EXPECT_EQ(l.f.call("app_ready").json, "null");
    ASSERT_TRUE(l.wait_for_start());
    EXPECT_TRUE(l.processes->started()[0].arguments.empty());
    // The launch now waits on the clock for its player: what it announces up to there has gone out.
    ASSERT_TRUE(LaunchFixture::wait_until([&] { return l.clock->sleepers() > 0; }));
    EXPECT_EQ(l.f.status_states().back(), "starting");
    const size_t events = l.f.statuses().size();
    // A reload of the page never launches again.
    l.f.state->launch.set(l.f.state->events(), LaunchStatus::idle());
    EXPECT_EQ(l.f.call("app_ready").json, "null");
    EXPECT_EQ(l.f.statuses().size(), events + 1);
    EXPECT_EQ(l.processes->started().size(), 1u);
}

TEST(LaunchOnStart, ARefusedLaunchIsShownAsTheFailedStatus) {
    FakeLaunch l;
    l.f.state->settings->update([](config::Settings& s) { s.general.launch_roblox_on_start = true; });
    // The gate refuses only the launch thread, with EAGAIN.
    l.f.state->threads.set_spawn_gate([](std::string_view name) -> std::optional<util::IoError> {
        if (name == "corvyn-launch") return platform::io_error_from_errno(EAGAIN);
        return std::nullopt;
    });
    // app_ready still returns null, and the refusal shows up as a failed status.
    EXPECT_EQ(l.f.call("app_ready").json, "null");
    auto status = l.f.state->launch.get();
    ASSERT_TRUE(status.problem);
    EXPECT_EQ(status.problem->what, "Couldn't start the launch.");
    EXPECT_EQ(l.f.statuses().back()["state"], "failed");
}

// A launch already under way (from the tray, say) keeps its status and its one-launch guard.
TEST(LaunchOnStart, ALaunchUnderWayIsLeftRunning) {
    FakeLaunch l;
    l.f.state->settings->update([](config::Settings& s) { s.general.launch_roblox_on_start = true; });
    // The guard is claimed before app_ready, which must neither change the status nor emit events.
    ASSERT_TRUE(l.f.state->launch.try_begin(l.f.state->events(), "Checking Roblox"));
    const size_t events = l.f.statuses().size();
    EXPECT_EQ(l.f.call("app_ready").json, "null");
    EXPECT_EQ(l.f.state->launch.get(), LaunchStatus::preparing("Checking Roblox"));
    EXPECT_EQ(l.f.statuses().size(), events);
    auto second = l.f.call("roblox_launch", "{}");
    EXPECT_FALSE(second.ok);
    EXPECT_NE(second.json.find("launch.busy"), std::string::npos) << second.json;
}

}  // namespace
}  // namespace corvyn::session
