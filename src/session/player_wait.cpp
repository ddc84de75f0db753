/*
 * Implements the wait for a started Roblox player as a state machine, plus the loop that drives it
 * and the problems it can end with. The machine is fed a process snapshot and the current time on
 * each poll. PlayerWait keeps the started pid, the start time, whether that pid was ever listed
 * and whether an update is under way. It also keeps three since-timestamps that measure how long a
 * condition has held. wait_for_player builds one PlayerWait, polls it at once and after each
 * sleep, and reports the first sight of the installer. It returns the pid or problem of the first
 * step that is not Continue; a stop during a sleep ends it with neither.
 */
#include "session/player_wait.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/logging.h"

namespace corvyn::session {

namespace {

const core::Logger player_wait_log{"corvyn::session"};

using namespace std::chrono_literals;

bool contains(const std::vector<uint32_t>& pids, uint32_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

WaitStep succeed(uint32_t pid) {
    WaitStep step;
    step.kind = WaitStep::Kind::Succeeded;
    step.pid = pid;
    return step;
}

WaitStep fail(core::Problem problem) {
    WaitStep step;
    step.kind = WaitStep::Kind::Failed;
    step.problem = std::move(problem);
    return step;
}

}  // namespace

PlayerWait::PlayerWait(uint32_t started_pid, util::MonoTime t0) : pid_(started_pid), t0_(t0) {}

WaitStep PlayerWait::poll(const WaitSnapshot& snapshot, util::MonoTime now) {
    const auto& players = snapshot.players;
    // listed means the started pid is known and present in this snapshot; once that happens, seen_
    // stays true for the rest of the wait.
    const bool listed = pid_ != 0 && contains(players, pid_);
    if (listed) seen_ = true;
    const auto elapsed = now - t0_;
    // The zero-pid rules apply only while the started pid is unknown and no update has begun.
    const bool zero_pid = pid_ == 0 && !updating_;
    const bool installer = snapshot.installer;

    // The plain case succeeds when the started process is listed on a poll more than 3 s after t0;
    // for example, listed at 3.3 s succeeds, while at exactly 3.0 s it does not.
    if (!zero_pid && !updating_ && listed && elapsed > 3s) return succeed(pid_);

    // During an update, any player other than the started pid counts as the updated Roblox. The
    // exception is an unknown started pid while the installer is still listed, which waits.
    if (updating_ && !(pid_ == 0 && installer)) {
        for (uint32_t q : players)
            if (q != pid_) return succeed(q);
    }

    WaitStep step;
    // While the installer is listed, both since-timers restart, so the 15 s and 3 s counts begin
    // only after it leaves.
    if (installer) {
        if (!updating_) {
            updating_ = true;
            step.began_updating = true;
        }
        installer_gone_since_.reset();
        same_process_since_.reset();
    } else if (updating_) {
        if (players.empty()) {
            same_process_since_.reset();
            if (!installer_gone_since_) installer_gone_since_ = now;
            // No player for more than 15 s after the installer left means the update never
            // reopened Roblox.
            if (now - *installer_gone_since_ > 15s) return fail(update_incomplete_problem());
        } else {
            installer_gone_since_.reset();
            // With the installer gone, the started process still listed and no other player
            // present, it counts as Roblox once it has stayed listed for more than 3 s.
            if (listed) {
                if (!same_process_since_) same_process_since_ = now;
                if (now - *same_process_since_ > 3s) {
                    WaitStep done = succeed(pid_);
                    done.same_process_after_update = true;
                    return done;
                }
            } else {
                same_process_since_.reset();
            }
        }
    }

    if (zero_pid) {
        // Without the started process's id any player will do once one has been listed for
        // more than 3 seconds; players that vanish again mean Roblox closed.
        if (!players.empty()) {
            if (!zero_pid_since_) zero_pid_since_ = now;
            if (now - *zero_pid_since_ > 3s) {
                WaitStep done = succeed(players.front());
                // began_updating is carried into the ending step so the caller still logs it and
                // sets the updating status.
                done.began_updating = step.began_updating;
                return done;
            }
        } else if (zero_pid_since_ && !installer) {
            return fail(closed_immediately_problem());
        }
    } else if (!installer && !updating_) {
        same_process_since_.reset();
        if (!listed && elapsed > 2s) {
            if (!players.empty()) return succeed(players.front());
            if (seen_) return fail(closed_immediately_problem());
            if (elapsed > 5s) return fail(closed_immediately_problem());
        }
    }

    // The overall limit is 60 s, or 300 s once the installer has been seen; the problem's text
    // states that limit in seconds.
    const auto limit = updating_ ? 300s : 60s;
    if (elapsed > limit) {
        WaitStep done = fail(didnt_start_problem(static_cast<int>(limit.count())));
        done.began_updating = step.began_updating;
        return done;
    }
    return step;
}

WaitOutcome wait_for_player(uint32_t started_pid, const util::Clock& clock,
                            const std::function<WaitSnapshot()>& snapshot,
                            const std::function<void()>& on_updating, std::stop_token stop) {
    PlayerWait wait(started_pid, clock.monotonic());
    while (true) {
        WaitStep step = wait.poll(snapshot(), clock.monotonic());
        if (step.began_updating) {
            player_wait_log.info("Roblox is updating itself before opening");
            if (on_updating) on_updating();
        }
        if (step.kind == WaitStep::Kind::Succeeded) {
            if (step.same_process_after_update)
                player_wait_log.info(
                    "Roblox finished updating and kept running in the same process");
            return {step.pid, std::nullopt};
        }
        if (step.kind == WaitStep::Kind::Failed) return {std::nullopt, std::move(step.problem)};
        // sleep_for returning false means the stop token fired, which gives an outcome with
        // neither pid nor problem.
        if (!clock.sleep_for(kWaitPollInterval, stop)) return {};
    }
}

core::Problem closed_immediately_problem() {
    core::Problem p = core::problem_new("roblox.closed_immediately", "Roblox closed right after starting");
    p.what = "Roblox opened and then closed on its own.";
    p.why =
        "A Fast Flag, a recent Roblox update or a graphics driver issue can make Roblox exit at "
        "startup.";
    p.fix =
        "Try the Balanced profile or turn off Fast Flags in Settings → Roblox. If it keeps "
        "happening, update your graphics driver.";
    // This problem offers the recovery settings page before the retry action.
    p = core::problem_add_action(std::move(p), core::ProblemAction::open_settings("recovery"));
    return core::problem_add_action(std::move(p), core::ProblemAction::retry());
}

// Used when the installer left and no player appeared within 15 s; besides retry, it offers
// Roblox's download page.
core::Problem update_incomplete_problem() {
    core::Problem p = core::problem_new("roblox.update_incomplete", "Roblox's update didn't finish");
    p.what = "Roblox's installer closed without opening Roblox.";
    p.why = "The update may have been cancelled, or the download failed.";
    p.fix = fmt::format(
        "Launch again to let Roblox retry its update. If that fails, reinstall Roblox from {}.",
        kRobloxWebsiteDomain);
    p = core::problem_add_action(std::move(p), core::ProblemAction::retry());
    return core::problem_add_action(std::move(p),
                                   core::ProblemAction::open_url(std::string(kRobloxDownloadPage)));
}

// seconds is the limit that was passed, either 60 or 300 as poll chooses.
core::Problem didnt_start_problem(int seconds) {
    core::Problem p = core::problem_new("roblox.didnt_start", "Roblox didn't open");
    p.what = fmt::format("Roblox didn't start within {} seconds.", seconds);
    p.why = "Roblox may be stuck updating, or blocked by security software.";
    p.fix = "Check whether a Roblox window or installer is waiting in the background, then try again.";
    return core::problem_add_action(std::move(p), core::ProblemAction::retry());
}

}  // namespace corvyn::session
