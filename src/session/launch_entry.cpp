/*
 * Every launch of the player enters here. start_launch claims the shared launch status through
 * try_begin, then runs launch_thread on its own thread with a copy of the context. launch_thread
 * runs restart_and_run, which force-quits running players for a restart before handing over to
 * run_launch, and it turns any failure or escaped exception into a log line, a failed last-launch
 * record and a failed status. restart_roblox picks the target for a restart from user input or
 * from the game being played. The restarting and stepped_aside flags in the context are written
 * here around the force-quit.
 */
#include "session/launch_entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "core/logging.h"
#include "platform/environment.h"
#include "roblox/process.h"
#include "roblox/terminate.h"
#include "session/launch_run.h"
#include "session/player_start.h"
#include "session/launch_status.h"
#include "session/neighbours.h"
#include "util/text.h"

namespace corvyn::session {

namespace {

const core::Logger launch_entry_log{"corvyn::session"};

// Ends every running player and waits until none of them is listed any more.
tl::expected<void, core::Problem> force_quit_roblox(const LaunchContext& ctx, shell::Shell* shell,
                                                    std::stop_token stop) {
    // restarting is held true for the whole force-quit and is cleared on each return path below,
    // success included.
    ctx.stepped_aside = false;
    ctx.restarting = true;
    // Only the pids listed now are ended and awaited, so a player that appears after this snapshot
    // doesn't hold up the wait.
    const std::vector<uint32_t> ended = roblox::roblox_player_pids(ctx.processes);
    std::optional<util::IoError> first_error;
    const roblox::EndProcess end = [&ctx](uint32_t pid) { return ctx.processes.end(pid); };
    // Every pid gets an end attempt even after a failure. Only the first error is kept, and it
    // becomes the details if the players outlast the limit.
    for (uint32_t pid : ended)
        if (auto done = roblox::terminate_process(end, pid); !done && !first_error)
            first_error = done.error();

    // The 8 s limit counts from after the end calls, and the list is polled every 100 ms.
    const util::MonoTime started = ctx.clock->monotonic();
    while (true) {
        const auto listed = roblox::roblox_player_pids(ctx.processes);
        const bool gone = std::none_of(ended.begin(), ended.end(), [&](uint32_t pid) {
            return std::find(listed.begin(), listed.end(), pid) != listed.end();
        });
        if (gone) break;
        if (ctx.clock->monotonic() - started > kForceQuitLimit) {
            ctx.restarting = false;
            return tl::unexpected(wont_close_problem(
                first_error ? first_error->text : "Roblox is still running after being ended"));
        }
        // A false return from sleep_for is treated as the stop token firing. The launch ends as
        // stopped rather than as "won't close".
        if (!ctx.clock->sleep_for(kForceQuitPoll, stop)) {
            ctx.restarting = false;
            return tl::unexpected(launch_stopped_problem());
        }
    }
    launch_entry_log.info("Force-quit Roblox for a restart");
    // This runs only once every ended pid has left the list.
    ctx.neighbours->reconcile_roblox_running(shell, {});
    ctx.restarting = false;
    return {};
}

// The force-quit of a restart, then the run.
tl::expected<void, core::Problem> restart_and_run(const LaunchContext& ctx, shell::Shell* shell,
                                                  const roblox::LaunchTarget& target, bool restart,
                                                  std::stop_token stop) {
    // A restart with no player listed skips both the force-quit and the pause and goes straight to
    // the run.
    if (restart && !roblox::roblox_player_pids(ctx.processes).empty()) {
        if (auto quit = force_quit_roblox(ctx, shell, stop); !quit) return quit;
        // The 1 s pause comes after the players have left the process list and before the new
        // launch starts.
        if (!ctx.clock->sleep_for(kRestartPause, stop)) return tl::unexpected(launch_stopped_problem());
    }
    return run_launch(ctx, shell, target, stop);
}

}  // namespace

// Returned by start_launch when try_begin refuses because a launch is already in progress.
core::Problem launch_busy_problem() {
    core::Problem p = core::problem_new("launch.busy", "Roblox is already launching");
    p.what = "A launch is still in progress.";
    p.why = "Corvyn launches one Roblox window at a time.";
    p.fix = "Wait a moment for the current launch to finish.";
    return p;
}

// The details are the first end error's text, or a fixed sentence when every end call succeeded.
// The problem carries a retry action.
core::Problem wont_close_problem(std::string_view details) {
    core::Problem p = core::problem_new("roblox.wont_close", "Roblox didn't close");
    p.what = "Corvyn force-quit Roblox so it could start again, but it's still running.";
    p.why = fmt::format("{} didn't let Corvyn end it.", platform::os_display_name());
    p.fix = "End Roblox in Task Manager, then launch again.";
    p = core::problem_add_action(std::move(p), core::ProblemAction::retry());
    return core::problem_set_details(std::move(p), details);
}

void launch_thread(const LaunchContext& ctx, shell::Shell* shell,
                   const roblox::LaunchTarget& target, bool restart, std::stop_token stop) {
    // A default-constructed outcome holds success, so it only changes when the run fails or
    // throws.
    tl::expected<void, core::Problem> outcome;
    bool escaped = false;
    // Both catch clauses keep any exception from leaving the thread function. Either kind is
    // turned into a background-task problem.
    try {
        outcome = restart_and_run(ctx, shell, target, restart, stop);
    } catch (const std::exception& e) {
        escaped = true;
        outcome = tl::unexpected(core::background_task_problem(e.what()));
    } catch (...) {
        escaped = true;
        outcome = tl::unexpected(core::background_task_problem("unknown error"));
    }
    // A launch cut short by the program's exit leaves no record.
    if (outcome || stop.stop_requested()) return;
    // An error that escaped once Roblox was reported running leaves that status as it is; before
    // that it ends the launch like any failure, so the status never stays busy.
    if (escaped && !ctx.launch.get().is_busy()) {
        launch_entry_log.error("The launch's last steps stopped: {}",
                               core::problem_log_text(outcome.error()));
        return;
    }

    // The path for ordinary failures, and for escaped errors while the status is still busy. It
    // records the last launch as failed and moves the status to failed, which frees the slot for
    // the next launch.
    launch_entry_log.warn("Launch failed: {}", core::problem_log_text(outcome.error()));
    record_last_launch(ctx.settings, ctx.profiles, *ctx.clock, target, kOutcomeFailed,
                       std::nullopt);
    ctx.launch.set(ctx.events(), LaunchStatus::failed(std::move(outcome.error())));
}

tl::expected<void, core::Problem> start_launch(const LaunchContext& ctx, shell::Shell* shell,
                                               roblox::LaunchTarget target, bool restart) {
    // try_begin checks the slot and sets the first step in one call. A busy refusal returns before
    // any thread exists and leaves the current status untouched.
    if (!ctx.launch.try_begin(ctx.events(), restart ? "Quitting Roblox" : "Checking Roblox"))
        return tl::unexpected(launch_busy_problem());
    auto started = ctx.threads.spawn(
        "corvyn-launch", [ctx, shell, target = std::move(target), restart](std::stop_token stop) {
            launch_thread(ctx, shell, target, restart, stop);
        });
    if (started) return {};
    // Nothing will move the status on: it ends here, so later launches aren't refused as busy.
    launch_entry_log.warn("Couldn't start the launch thread: {}", started.error().text);
    core::Problem problem = core::internal_io_problem("Couldn't start the launch.", started.error());
    ctx.launch.set(ctx.events(), LaunchStatus::failed(problem));
    return tl::unexpected(std::move(problem));
}

tl::expected<void, core::Problem> restart_roblox(const LaunchContext& ctx, shell::Shell* shell,
                                                 std::optional<std::string> input, bool rejoin) {
    // Input that is only white space counts as no input.
    if (input && !util::trim_unicode_white_space(*input).empty()) {
        auto target = roblox::parse_launch_target(*input);
        // A parse failure returns its problem before start_launch, so the status is never claimed.
        if (!target) return tl::unexpected(std::move(target.error()));
        return start_launch(ctx, shell, std::move(*target), true);
    }
    roblox::LaunchTarget target = roblox::AppTarget{};
    if (rejoin) {
        // When nothing is being played, a rejoin restart falls back to opening the app.
        if (auto playing = ctx.neighbours->now_playing()) {
            roblox::ExperienceTarget experience;
            experience.place_id = playing->place_id;
            // Only a public server can be joined again by its id.
            if (playing->kind == ServerKind::Public)
                experience.game_instance_id = roblox::canonical_server_id(playing->job_id);
            target = std::move(experience);
        }
    }
    return start_launch(ctx, shell, std::move(target), true);
}

}  // namespace corvyn::session
