/*
 * Tests PlayerWait, a state machine fed the time of each poll and a snapshot of running player
 * pids and whether the installer runs, and wait_for_player, the loop that polls it every
 * kWaitPollInterval on a clock until it succeeds, fails or is stopped. Each rule is checked at its
 * boundary: at the limit the wait continues and one nanosecond later it ends, so every limit is
 * exclusive. Cases cover a known started pid and an unknown one (0), a player seen then gone, the
 * installer taking over during an update, and the overall limits. Loop tests advance a ManualClock
 * from the test thread, only after each new poll.
 */
#include "session/player_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/manual_clock.h"

namespace corvyn::session {
namespace {

using namespace std::chrono_literals;
using Kind = WaitStep::Kind;

constexpr uint32_t kPid = 4242;
// Every time below is an offset from this start, which is also the time each PlayerWait is created
// with.
const util::MonoTime t0 = util::MonoTime(1000s);

util::MonoTime at(std::chrono::nanoseconds offset) { return t0 + offset; }

// Builds a snapshot of listed player pids and whether the installer is running.
WaitSnapshot players(std::vector<uint32_t> pids, bool installer = false) {
    return WaitSnapshot{std::move(pids), installer};
}
WaitSnapshot none() { return players({}); }
WaitSnapshot installer_only() { return players({}, true); }

// Gives an empty code when the step carries no problem, so Continue steps compare simply.
std::string code_of(const WaitStep& step) { return step.problem ? step.problem->code : ""; }

// With the started pid listed throughout, exactly 3 s still continues and 3 s plus 1 ns succeeds
// with that pid, not flagged as surviving an update.
TEST(PlayerWaitTest, PlayerThatStaysSucceedsJustAfterThreeSeconds) {
    PlayerWait wait(kPid, t0);
    EXPECT_EQ(wait.poll(players({kPid}), at(0s)).kind, Kind::Continue);
    EXPECT_EQ(wait.poll(players({kPid}), at(3s)).kind, Kind::Continue);
    WaitStep step = wait.poll(players({kPid}), at(3s + 1ns));
    EXPECT_EQ(step.kind, Kind::Succeeded);
    EXPECT_EQ(step.pid, kPid);
    EXPECT_FALSE(step.same_process_after_update);
}

// Once the started pid has been seen, its absence for more than 2 s after it was last listed ends
// the wait as closed immediately.
TEST(PlayerWaitTest, SeenPlayerThatExitsClosedImmediatelyAfterTwoSeconds) {
    PlayerWait wait(kPid, t0);
    EXPECT_EQ(wait.poll(players({kPid}), at(0s)).kind, Kind::Continue);
    EXPECT_TRUE(wait.seen());
    EXPECT_EQ(wait.poll(none(), at(2s)).kind, Kind::Continue);
    WaitStep step = wait.poll(none(), at(2s + 1ns));
    EXPECT_EQ(step.kind, Kind::Failed);
    EXPECT_EQ(code_of(step), "roblox.closed_immediately");
}

// A pid that is never listed gets 5 s rather than 2 s before the same failure.
TEST(PlayerWaitTest, NeverSeenPlayerClosedImmediatelyAfterFiveSeconds) {
    PlayerWait wait(kPid, t0);
    for (auto t : {0ns, 1ns * 2'500'000'000, 1ns * 5'000'000'000})
        EXPECT_EQ(wait.poll(none(), at(t)).kind, Kind::Continue);
    EXPECT_EQ(code_of(wait.poll(none(), at(5s + 1ns))), "roblox.closed_immediately");
}

// Other players count only after the started pid has been missing for more than 2 s; the first one
// listed, 77, is taken.
TEST(PlayerWaitTest, AnotherPlayerCountsOnceTheStartedOneIsGoneForTwoSeconds) {
    PlayerWait wait(kPid, t0);
    EXPECT_EQ(wait.poll(players({kPid}), at(0s)).kind, Kind::Continue);
    EXPECT_EQ(wait.poll(players({77, 78}), at(2s)).kind, Kind::Continue);
    WaitStep step = wait.poll(players({77, 78}), at(2s + 1ns));
    EXPECT_EQ(step.kind, Kind::Succeeded);
    EXPECT_EQ(step.pid, 77u);
}

// began_updating is set only on the first poll where the installer replaces the started player; a
// new pid listed afterwards succeeds at once, even with the installer and the old pid still
// listed.
TEST(PlayerWaitTest, HandOverToTheInstallerEndsWithTheNewPlayerAtOnce) {
    PlayerWait wait(kPid, t0);
    EXPECT_EQ(wait.poll(players({kPid}), at(0s)).kind, Kind::Continue);
    WaitStep first = wait.poll(installer_only(), at(1s));
    EXPECT_EQ(first.kind, Kind::Continue);
    EXPECT_TRUE(first.began_updating);
    EXPECT_TRUE(wait.updating());
    EXPECT_FALSE(wait.poll(installer_only(), at(2s)).began_updating);
    WaitStep step = wait.poll(players({kPid, 99}, true), at(2s + 300ms));
    EXPECT_EQ(step.kind, Kind::Succeeded);
    EXPECT_EQ(step.pid, 99u);
}

// The 15 s incomplete-update limit runs from the first poll with neither player nor installer, so
// 17 s continues and 17 s plus 1 ns fails.
TEST(PlayerWaitTest, InstallerThatEndsWithoutAPlayerIsAnIncompleteUpdateAfterFifteenSeconds) {
    PlayerWait wait(kPid, t0);
    wait.poll(players({kPid}), at(0s));
    wait.poll(installer_only(), at(1s));
    EXPECT_EQ(wait.poll(none(), at(2s)).kind, Kind::Continue);  // the timer starts here
    EXPECT_EQ(wait.poll(none(), at(17s)).kind, Kind::Continue);
    EXPECT_EQ(code_of(wait.poll(none(), at(17s + 1ns))), "roblox.update_incomplete");
}

// The player at 16 s stops the timer; it restarts at the empty poll at 17 s plus 1 ns, so 32 s
// plus 1 ns continues and failure comes only at 32 s plus 2 ns.
TEST(PlayerWaitTest, APlayerWithinFifteenSecondsStopsTheIncompleteTimer) {
    PlayerWait wait(kPid, t0);
    wait.poll(players({kPid}), at(0s));
    wait.poll(installer_only(), at(1s));
    wait.poll(none(), at(2s));
    EXPECT_EQ(wait.poll(players({kPid}), at(16s)).kind, Kind::Continue);  // same-process timer
    EXPECT_EQ(wait.poll(none(), at(17s + 1ns)).kind, Kind::Continue);    // timer starts again
    EXPECT_EQ(wait.poll(none(), at(32s + 1ns)).kind, Kind::Continue);
    EXPECT_EQ(code_of(wait.poll(none(), at(32s + 2ns))), "roblox.update_incomplete");
}

// The started pid outlives an installer that left at 2 s, so success comes more than 3 s later at
// 5 s plus 1 ns, flagged same_process_after_update.
TEST(PlayerWaitTest, StartedProcessThatOutlivesTheUpdateSucceedsAfterThreeSeconds) {
    PlayerWait wait(kPid, t0);
    wait.poll(players({kPid}), at(0s));
    wait.poll(players({kPid}, true), at(1s));
    EXPECT_EQ(wait.poll(players({kPid}), at(2s)).kind, Kind::Continue);
    EXPECT_EQ(wait.poll(players({kPid}), at(5s)).kind, Kind::Continue);
    WaitStep step = wait.poll(players({kPid}), at(5s + 1ns));
    EXPECT_EQ(step.kind, Kind::Succeeded);
    EXPECT_EQ(step.pid, kPid);
    EXPECT_TRUE(step.same_process_after_update);
}

// The installer last leaves at the 4 s plus 1 ns poll, so the 3 s timer runs from there: 7 s plus
// 1 ns continues and 7 s plus 2 ns succeeds.
TEST(PlayerWaitTest, TheInstallerComingBackRestartsTheSameProcessTimer) {
    PlayerWait wait(kPid, t0);
    wait.poll(players({kPid}, true), at(0s));
    wait.poll(players({kPid}), at(1s));
    wait.poll(players({kPid}, true), at(3s));
    EXPECT_EQ(wait.poll(players({kPid}), at(4s + 1ns)).kind, Kind::Continue);
    EXPECT_EQ(wait.poll(players({kPid}), at(7s + 1ns)).kind, Kind::Continue);
    EXPECT_EQ(wait.poll(players({kPid}), at(7s + 2ns)).kind, Kind::Succeeded);
}

// The poll just past 60 s continuing shows no shorter limit cuts in while the installer runs; only
// the 300 s limit ends it.
TEST(PlayerWaitTest, AnUpdateThatNeverEndsFailsJustAfterThreeHundredSeconds) {
    PlayerWait wait(kPid, t0);
    wait.poll(installer_only(), at(0s));
    EXPECT_EQ(wait.poll(installer_only(), at(60s + 1ns)).kind, Kind::Continue);
    EXPECT_EQ(wait.poll(installer_only(), at(300s)).kind, Kind::Continue);
    WaitStep step = wait.poll(installer_only(), at(300s + 1ns));
    ASSERT_EQ(step.kind, Kind::Failed);
    EXPECT_EQ(step.problem->code, "roblox.didnt_start");
    EXPECT_EQ(step.problem->what, "Roblox didn't start within 300 seconds.");
}

// Pid 0 means no started pid is known; with nothing listed the wait fails only after more than 60
// s.
TEST(PlayerWaitTest, UnknownPidWithNoPlayerFailsJustAfterSixtySeconds) {
    PlayerWait wait(0, t0);
    EXPECT_EQ(wait.poll(none(), at(0s)).kind, Kind::Continue);
    EXPECT_EQ(wait.poll(none(), at(30s)).kind, Kind::Continue);
    EXPECT_EQ(wait.poll(none(), at(60s)).kind, Kind::Continue);
    WaitStep step = wait.poll(none(), at(60s + 1ns));
    ASSERT_EQ(step.kind, Kind::Failed);
    EXPECT_EQ(step.problem->what, "Roblox didn't start within 60 seconds.");
}

// With an unknown pid a player is taken once listed continuously for more than 3 s; pid 5 drops
// out, so pid 6, listed since 1 s, succeeds at 4 s plus 1 ns.
TEST(PlayerWaitTest, UnknownPidTakesTheFirstPlayerListedForMoreThanThreeSeconds) {
    PlayerWait wait(0, t0);
    EXPECT_EQ(wait.poll(players({5, 6}), at(1s)).kind, Kind::Continue);
    EXPECT_EQ(wait.poll(players({6}), at(4s)).kind, Kind::Continue);
    WaitStep step = wait.poll(players({6}), at(4s + 1ns));
    EXPECT_EQ(step.kind, Kind::Succeeded);
    EXPECT_EQ(step.pid, 6u);
}

// With an unknown pid, players that all vanish fail at once unless the installer is now running,
// which turns the wait into an update.
TEST(PlayerWaitTest, UnknownPidPlayersThatVanishMeanRobloxClosedUnlessTheInstallerRuns) {
    PlayerWait closed(0, t0);
    closed.poll(players({5}), at(1s));
    EXPECT_EQ(code_of(closed.poll(none(), at(1s + 300ms))), "roblox.closed_immediately");

    PlayerWait updating(0, t0);
    updating.poll(players({5}), at(1s));
    WaitStep step = updating.poll(installer_only(), at(1s + 300ms));
    EXPECT_EQ(step.kind, Kind::Continue);
    EXPECT_TRUE(step.began_updating);
    // While updating with an unknown pid, a player counts only once the installer is gone.
    EXPECT_EQ(updating.poll(players({8}, true), at(2s)).kind, Kind::Continue);
    WaitStep done = updating.poll(players({8}), at(2s + 300ms));
    EXPECT_EQ(done.kind, Kind::Succeeded);
    EXPECT_EQ(done.pid, 8u);
}

// A known pid never listed fails on the 5 s rule well before 60 s, so its problem is
// closed_immediately rather than didnt_start.
TEST(PlayerWaitTest, KnownPidNeverReachesTheSixtySecondLimit) {
    PlayerWait missing(kPid, t0);
    WaitStep step;
    for (auto t = 0ms; step.kind == Kind::Continue; t += 300ms) step = missing.poll(none(), at(t));
    EXPECT_EQ(code_of(step), "roblox.closed_immediately");
}

// Action lists are compared whole, so their order is part of what is checked.
TEST(PlayerWaitTest, ProblemsCarryTheirTextsAndActions) {
    core::Problem closed = closed_immediately_problem();
    EXPECT_EQ(closed.title, "Roblox closed right after starting");
    EXPECT_EQ(closed.what, "Roblox opened and then closed on its own.");
    EXPECT_EQ(closed.actions, (std::vector<core::ProblemAction>{
                                  core::ProblemAction::retry(),
                                  core::ProblemAction::open_settings("recovery"),
                                  core::ProblemAction::open_logs()}));
    core::Problem update = update_incomplete_problem();
    EXPECT_EQ(update.title, "Roblox's update didn't finish");
    EXPECT_EQ(update.fix,
              "Launch again to let Roblox retry its update. If that fails, reinstall Roblox from "
              "roblox.com.");
    EXPECT_EQ(update.actions, (std::vector<core::ProblemAction>{
                                  core::ProblemAction::open_url("https://www.roblox.com/download"),
                                  core::ProblemAction::retry(), core::ProblemAction::open_logs()}));
    core::Problem late = didnt_start_problem(60);
    EXPECT_EQ(late.title, "Roblox didn't open");
    EXPECT_EQ(late.why, "Roblox may be stuck updating, or blocked by security software.");
    EXPECT_EQ(late.actions, (std::vector<core::ProblemAction>{core::ProblemAction::retry(),
                                                            core::ProblemAction::open_logs()}));
}

// Drives the waiting loop on a manual clock: each time the loop sleeps, the clock moves on by
// one poll interval.
struct Driven {
    WaitOutcome outcome;
    // Atomic because the script increments it on the waiter thread while the driver thread reads
    // it.
    std::atomic<int> polls{0};
    // Read only after drive returns, when the waiter thread has been joined.
    int updating_calls = 0;
};

// The script receives the 0-based count of polls made so far and returns the snapshot for that
// poll.
void drive(Driven& d, uint32_t pid, const std::function<WaitSnapshot(int poll)>& script) {
    testing::ManualClock clock;
    std::atomic<bool> done{false};
    std::jthread waiter([&] {
        d.outcome = wait_for_player(
            pid, clock, [&] { return script(d.polls++); }, [&] { ++d.updating_calls; }, {});
        done = true;
    });
    // Move on only once the loop has polled again and gone back to sleep.
    int advanced_at = 0;
    while (!done) {
        // Advancing only while the loop sleeps and after it has polled again gives exactly one
        // interval per poll; advancing twice between polls would skip a poll time.
        if (clock.sleepers() == 1 && d.polls > advanced_at) {
            advanced_at = d.polls;
            clock.advance(kWaitPollInterval);
        } else {
            std::this_thread::yield();
        }
    }
}

// With the pid always listed, the outcome is that pid and the updating callback never runs.
TEST(PlayerWaitTest, LoopPollsEvery300MsAndExactlyThreeSecondsIsNotEnough) {
    Driven d;
    drive(d, kPid, [](int) { return players({kPid}); });
    ASSERT_TRUE(d.outcome.pid.has_value());
    EXPECT_EQ(*d.outcome.pid, kPid);
    // Polls at 0, 0.3, ..., 3.0 continue; the one at 3.3 s succeeds.
    EXPECT_EQ(d.polls, 12);
    EXPECT_EQ(d.updating_calls, 0);
}

// Polls 0 and 1 list the player, 2 to 9 only the installer, and poll 10 lists a new player with
// the installer; updating is reported once over eight installer-only polls and the new player
// succeeds at once, making 11 polls.
TEST(PlayerWaitTest, LoopReportsTheUpdateOnceAndEndsWithTheNewPlayer) {
    Driven d;
    drive(d, kPid, [](int poll) {
        if (poll < 2) return players({kPid});
        if (poll < 10) return installer_only();
        return players({555}, true);
    });
    ASSERT_TRUE(d.outcome.pid.has_value());
    EXPECT_EQ(*d.outcome.pid, 555u);
    EXPECT_EQ(d.updating_calls, 1);
    EXPECT_EQ(d.polls, 11);
}

// The player is listed only at poll 0, so the outcome has no pid and carries the
// closed-immediately problem.
TEST(PlayerWaitTest, LoopGivesTheProblemOfTheRuleThatEndedIt) {
    Driven d;
    drive(d, kPid, [](int poll) { return poll == 0 ? players({kPid}) : none(); });
    EXPECT_FALSE(d.outcome.pid.has_value());
    ASSERT_TRUE(d.outcome.problem.has_value());
    EXPECT_EQ(d.outcome.problem->code, "roblox.closed_immediately");
    EXPECT_EQ(d.polls, 8);  // 2.1 s is the first poll more than 2 s after the start
}

TEST(PlayerWaitTest, LoopEndsWithNeitherWhenStopped) {
    testing::ManualClock clock;
    std::stop_source stop;
    // Starting with pid 1 makes sure a loop that changed nothing would fail the checks below.
    WaitOutcome outcome{1u, std::nullopt};
    std::jthread waiter([&] {
        outcome = wait_for_player(kPid, clock, [] { return none(); }, {}, stop.get_token());
    });
    while (clock.sleepers() == 0) std::this_thread::yield();
    stop.request_stop();
    waiter.join();
    EXPECT_FALSE(outcome.pid.has_value());
    EXPECT_FALSE(outcome.problem.has_value());
}

}  // namespace
}  // namespace corvyn::session
