/*
 * Starts the Roblox player from a version folder, turns start failures into user-facing problems,
 * waits for a player to count as up, and then finishes the launch. start_roblox_player builds a
 * process request from the target, priority and affinity. A refused priority or affinity becomes
 * log lines and notices rather than a failure. wait_for_roblox_player gives the wait state machine
 * one fresh process snapshot per poll and moves the launch status to updating when the installer
 * appears. finish_launch tells the neighbours and the status that Roblox runs, steps the window
 * aside, checks Roblox's log from the later of launch start and process creation, then records the
 * launch and refreshes detection.
 */
#include "session/player_start.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <ranges>

#include "core/logging.h"
#include "platform/environment.h"
#include "roblox/detect.h"
#include "roblox/process.h"
#include "session/launch_status.h"
#include "session/neighbours.h"
#include "session/player_wait.h"
#include "session/verification.h"
#include "shell/shell.h"

namespace corvyn::session {

namespace {

const core::Logger player_start_log{"corvyn::session"};

}  // namespace

// An experience gives exactly one argument, its launch link; any other target starts the player
// with no arguments at all.
std::vector<std::string> player_arguments(const roblox::LaunchTarget& target) {
    if (const auto* experience = std::get_if<roblox::ExperienceTarget>(&target))
        return {roblox::build_launch_link(*experience)};
    return {};
}

platform::PriorityClass priority_class(profiles::ProcessPriority priority) {
    switch (priority) {
        case profiles::ProcessPriority::Normal: return platform::PriorityClass::Normal;
        case profiles::ProcessPriority::AboveNormal: return platform::PriorityClass::AboveNormal;
        case profiles::ProcessPriority::High: return platform::PriorityClass::High;
    }
    // Reached only for a value outside the three named priorities, which the switch alone would
    // leave without a return; such a value runs at Normal.
    return platform::PriorityClass::Normal;
}

// Used when starting fails with NotFound; location is the install's display text, so the message
// says where the executable was expected.
core::Problem missing_exe_problem(std::string_view location) {
    core::Problem p = core::problem_new("roblox.missing_exe", "Roblox's files are missing");
    p.what = fmt::format("{} wasn't found in {}.", roblox::kPlayerExe, location);
    p.why = "Roblox may have been updated or uninstalled since Corvyn last looked.";
    p.fix = "Open Roblox once from the Start menu so it can repair itself, then try again.";
    return core::problem_add_action(std::move(p), core::ProblemAction::retry());
}

// Used for PermissionDenied; the IO error's details are attached last, after the retry action.
core::Problem blocked_problem(const util::IoError& error) {
    core::Problem p = core::problem_new(
        "roblox.blocked", fmt::format("{} blocked Roblox from starting", platform::os_display_name()));
    p.what = fmt::format("{} refused to start Roblox.", platform::os_display_name());
    p.why = fmt::format("Security software or a {} policy may be blocking {}.",
                        platform::os_display_name(), roblox::kPlayerExe);
    p.fix = "Check your antivirus quarantine and allow Roblox, then try again.";
    p = core::problem_add_action(std::move(p), core::ProblemAction::retry());
    return core::problem_set_io_details(std::move(p), error);
}

core::Problem launch_stopped_problem() {
    return core::internal_problem("The launch was stopped because Corvyn is closing.");
}

tl::expected<PlayerStarted, core::Problem> start_roblox_player(platform::Processes& processes,
                                                              core::NoticeQueue& notices,
                                                              const PlayerStartRequest& request) {
    platform::StartRequest start;
    // The player runs inside its own version folder, and the executable path is that same folder
    // joined with the player's file name.
    start.program = request.version_folder / std::string(roblox::kPlayerExe);
    start.working_dir = request.version_folder;
    start.arguments = player_arguments(request.target);
    start.priority = priority_class(request.priority);
    start.affinity = request.affinity;

    auto started = processes.start(start);
    if (!started) {
        const util::IoError& error = started.error();
        // Only NotFound and PermissionDenied get their own problems; every other IO error becomes
        // a generic IO problem carrying the error.
        if (error.kind == util::IoKind::NotFound) return tl::unexpected(missing_exe_problem(request.location));
        if (error.kind == util::IoKind::PermissionDenied) return tl::unexpected(blocked_problem(error));
        return tl::unexpected(core::io_problem("Roblox couldn't be started.", error));
    }

    PlayerStarted result;
    result.pid = started->pid;
    // An empty warning text counts as no warning, so it produces neither a log line nor a notice.
    if (started->priority_warning && !started->priority_warning->empty())
        result.priority_warning = started->priority_warning;
    if (started->affinity_warning && !started->affinity_warning->empty())
        result.affinity_warning = started->affinity_warning;

    // An unknown install version shows as "?" in the log line.
    player_start_log.info("Started Roblox {} (pid {}, priority {})", request.version.value_or("?"),
                          result.pid, platform::priority_class_name(start.priority));
    // The process layer only reports these; the warnings are logged here, where Roblox is named.
    if (result.priority_warning)
        player_start_log.warn(
            "Couldn't give Roblox (pid {}) the priority {}: {}; it runs at normal priority",
            result.pid, platform::priority_class_name(start.priority), *result.priority_warning);
    if (result.affinity_warning)
        player_start_log.warn("Couldn't set which processors Roblox (pid {}) uses: {}", result.pid,
                              *result.affinity_warning);
    // Each refusal also becomes a user notice; this is how the start reports a partial result
    // while still returning success.
    if (result.priority_warning)
        notices.push(fmt::format(
            "{} didn't allow raising Roblox's priority ({}). Roblox started at normal priority.",
            platform::os_display_name(), *result.priority_warning));
    if (result.affinity_warning)
        notices.push(fmt::format(
            "{} didn't allow changing which processors Roblox uses ({}). Roblox started normally.",
            platform::os_display_name(), *result.affinity_warning));
    return result;
}

tl::expected<uint32_t, core::Problem> wait_for_roblox_player(const LaunchContext& ctx, uint32_t pid,
                                                             std::stop_token stop) {
    // Each poll takes a fresh process list; a failed listing gives an empty snapshot, which the
    // wait treats the same as no player running.
    auto snapshot = [&ctx] {
        WaitSnapshot s;
        auto list = roblox::list_processes(ctx.processes);
        if (!list) return s;
        for (const auto& entry : roblox::processes_named(*list, roblox::kPlayerExe))
            s.players.push_back(entry.pid);
        // installer is true when at least one listed process has the installer's name.
        s.installer = !std::ranges::empty(roblox::processes_named(*list, roblox::kInstallerExe));
        return s;
    };
    // The wait calls this at most once, on the poll that first sees the installer.
    auto on_updating = [&ctx] { ctx.launch.set(ctx.events(), LaunchStatus::updating()); };
    WaitOutcome outcome = wait_for_player(pid, *ctx.clock, snapshot, on_updating, stop);
    // A pid takes precedence over a problem; with neither, the stop token ended the wait, and that
    // is reported as the program closing.
    if (outcome.pid) return *outcome.pid;
    if (outcome.problem) return tl::unexpected(std::move(*outcome.problem));
    return tl::unexpected(launch_stopped_problem());
}

// Scans the whole list for the pid; a failed listing, an absent pid or a time earlier than the
// Unix epoch in file-time units all give none.
std::optional<int64_t> process_creation_time(platform::Processes& processes, uint32_t pid) {
    auto list = roblox::list_processes(processes);
    if (!list) return std::nullopt;
    for (const auto& entry : *list) {
        if (entry.pid != pid) continue;
        if (entry.create_time < platform::kFileTimeUnixEpoch) return std::nullopt;
        return entry.create_time;
    }
    return std::nullopt;
}

void apply_after_launch_window(const LaunchContext& ctx, shell::Shell* shell,
                               config::AfterLaunch mode, std::stop_token stop) {
    // With no shell, or with Stay, the window is left as it is and the stepped-aside flag is not
    // touched.
    if (!shell || mode == config::AfterLaunch::Stay) return;
    // The wait ends with a stop request (the program is exiting and the loop may never run the
    // task), so the task holds nothing of this frame.
    shell->run_on_main(
        [&stepped_aside = ctx.stepped_aside, &launch_minimised = ctx.launch_minimised,
         window = ctx.main_window, set_tray_visible = ctx.set_tray_visible, shell, mode] {
            // The window may have been closed before the main thread runs the task; in that case
            // nothing is done.
            if (!shell->window_exists(window)) return;
            switch (mode) {
                case config::AfterLaunch::Stay: break;
                case config::AfterLaunch::Tray:
                    if (shell->has_tray()) {
                        // The flag is set only when hiding succeeded, so a failed hide leaves the
                        // window counted as in place.
                        if (shell->hide_window(window)) stepped_aside = true;
                        break;
                    }
                    // No tray to come back from: a hidden window would be lost, so minimise.
                    [[fallthrough]];
                case config::AfterLaunch::Minimize:
                    // Set first, so the window-event handler doesn't send the window to the tray.
                    launch_minimised = true;
                    if (shell->minimize_window(window)) stepped_aside = true;
                    break;
                case config::AfterLaunch::Hidden:
                    // Hidden also hides the tray icon; the flag is set only when the window hide
                    // succeeded.
                    if (shell->hide_window(window)) {
                        set_tray_visible(*shell, false);
                        stepped_aside = true;
                    }
                    break;
            }
        },
        stop);
}

void finish_launch(const LaunchContext& ctx, shell::Shell* shell, const LaunchFinish& finish,
                   std::optional<roblox::VersionsWatcher>& watcher, std::stop_token stop) {
    // reconcile takes a list of pids; a one-element list holding the launched pid marks Roblox as
    // running.
    const uint32_t pids[] = {finish.pid};
    ctx.neighbours->reconcile_roblox_running(shell, pids);
    // The neighbours learn of the pid first, then the status becomes running, and after that
    // presence and the tray menu are refreshed.
    ctx.launch.set(ctx.events(), LaunchStatus::running(finish.pid));
    ctx.neighbours->update_presence();
    ctx.neighbours->rebuild_tray_menu(shell);
    apply_after_launch_window(ctx, shell, finish.settings.general.after_launch, stop);

    // The log search starts from the later of launch start and process creation, so a log written
    // before this player began is skipped; for example, launch at t and creation at t+2 s gives
    // t+2 s.
    util::SysTime since = finish.launch_start;
    if (auto created = process_creation_time(ctx.processes, finish.pid))
        since = std::max(since, roblox::file_time_to_sys(*created));

    std::optional<std::string> version;
    // The check runs only when verify_after_launch is set; otherwise version stays none and the
    // record gets none.
    if (finish.settings.roblox.verify_after_launch) {
        VerifyHooks hooks;
        // Recording goes through the shared verification mutex and store, and saves to the
        // verification file in the cache folder.
        hooks.record = [&ctx](const VerificationOutcome& outcome) {
            record_verification(ctx.verification.mutex, ctx.verification.store,
                                verification_file_path(ctx.cache_folder), outcome);
        };
        hooks.sink = &ctx.events();
        version = verify_flags_from_log(roblox_logs_folder(ctx.roots.local_app_data), since,
                                        finish.applied_flags, *ctx.clock, hooks, stop);
    }
    // The versions watcher is dropped after the flag check, whether or not the check ran.
    watcher.reset();
    // On a stop request the launch is neither recorded nor followed by a detection refresh.
    if (stop.stop_requested()) return;

    // The record takes the target as requested and the started outcome, plus the version read from
    // the log when the check found one.
    record_last_launch(ctx.settings, ctx.profiles, *ctx.clock, finish.requested,
                       kOutcomeStarted, std::move(version));
    // The install folder comes from a fresh settings snapshot, not from the launch's own copy in
    // finish.settings.
    roblox::refresh_detection(ctx.roots, ctx.settings.snapshot().roblox.install_dir,
                              ctx.detection, ctx.events());
}

}  // namespace corvyn::session
