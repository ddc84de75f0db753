/*
 * Runs one launch from target to running player. run_launch walks numbered steps: share links,
 * install detection, settings and profile, a per-game profile, already-running and idle players,
 * Fast Flags, customisations, the frame-rate cap, server picking, a versions watcher, and then the
 * player's start, wait and finish. The launch status slot moves through set_step calls, is set to
 * starting before the player is started, and is set to idle only for a share link. Any failure
 * returns a Problem, which launch_thread records. PendingLedgerSave defers the ownership ledger
 * save until after the player start, or until the run returns early. The problem builders here
 * describe each way the launch can refuse.
 */
#include "session/launch_run.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "core/logging.h"
#include "flags/apply.h"
#include "platform/environment.h"
#include "roblox/detect.h"
#include "roblox/gbs.h"
#include "roblox/process.h"
#include "roblox/watch.h"
#include "session/launch_context.h"
#include "session/launch_status.h"
#include "session/lookups.h"
#include "session/neighbours.h"
#include "session/player_start.h"
#include "session/player_wait.h"
#include "shell/shell.h"

namespace corvyn::session {

namespace {

const core::Logger launch_run_log{"corvyn::session"};

using namespace std::chrono_literals;

// Gives ended tray players time to go before the launch continues.
constexpr auto kIdlePlayerPause = 500ms;
// Caps how many customisation error notices one launch pushes.
constexpr size_t kMaxCustomisationNotices = 3;

using Result = tl::expected<void, core::Problem>;

tl::unexpected<core::Problem> fail(core::Problem problem) { return tl::unexpected(std::move(problem)); }

// The ownership ledger's save after the Fast Flags write. It is a synced write that the player
// doesn't need, so it happens once the player has been started, or when the run ends earlier.
class PendingLedgerSave {
public:
    explicit PendingLedgerSave(const LaunchContext& ctx) : ctx_(ctx) {}
    // The destructor saves the ledger on every early return after mark(), so a written Fast Flags
    // file is never left unrecorded.
    ~PendingLedgerSave() { save(); }
    // Copies are deleted so that only one object can ever perform a given save.
    PendingLedgerSave(const PendingLedgerSave&) = delete;
    PendingLedgerSave& operator=(const PendingLedgerSave&) = delete;

    void mark() { pending_ = true; }
    void save() {
        if (!pending_) return;
        // pending_ is cleared before the save, so the explicit save in step 14 and the destructor
        // never save twice.
        pending_ = false;
        ctx_.save_ownership_ledger();
    }

private:
    const LaunchContext& ctx_;
    bool pending_ = false;
};

// Roblox's own frame-rate cap from the profile; a failure never stops the launch.
void apply_fps_cap(const LaunchContext& ctx, const profiles::FpsCap& cap) {
    ctx.launch.set_step(ctx.events(), "Setting the frame-rate limit");
    // A value that can't be worked out, for example from the display rate, is logged and skipped
    // without a notice.
    auto value = fps_cap_value(cap, ctx.display_hz);
    if (!value) {
        launch_run_log.warn("Frame-rate limit skipped: {}", value.error());
        return;
    }
    auto previous = roblox::set_framerate_cap(ctx.roots.local_app_data / "Roblox", *value);
    if (previous) {
        // Only the first change is recorded, so a restore brings back what Roblox had.
        bool recorded = false;
        ctx.settings.update([&](config::Settings& s) {
            if (s.original_fps_cap) return;
            // A previous cap that was absent is stored as -1. An already recorded original is
            // never overwritten.
            s.original_fps_cap = previous->value_or(-1);
            recorded = true;
        });
        // The settings file is saved only when the update recorded something, and a failed save is
        // ignored.
        if (recorded) (void)config::save_settings(ctx.settings);
        return;
    }
    const roblox::GbsError& error = previous.error();
    // A missing settings file is only logged. A read-only file gets its own notice. Any other
    // error gets a general notice with the error text.
    switch (error.kind) {
        case roblox::GbsError::Kind::NotFound:
            launch_run_log.info(
                "Roblox hasn't created its settings file yet; the limit applies from the next "
                "launch");
            break;
        case roblox::GbsError::Kind::ReadOnly:
            launch_run_log.warn("Couldn't set the frame-rate limit: {}",
                                roblox::display_gbs_error(error));
            ctx.notices.push(read_only_fps_notice());
            break;
        default:
            launch_run_log.warn("Couldn't set the frame-rate limit: {}",
                                roblox::display_gbs_error(error));
            ctx.notices.push(
                fmt::format("The frame-rate limit wasn't applied: {}.", roblox::display_gbs_error(error)));
            break;
    }
}

// A public server for an experience that names none. The target may gain a server id.
void pick_server(const LaunchContext& ctx, roblox::ExperienceTarget& target, std::stop_token stop) {
    const config::ServerSettings servers = ctx.settings.snapshot().servers;
    // Off returns before any step text is set.
    if (servers.pick == config::ServerPickMode::Off) return;
    const std::string label = ctx.neighbours->region_label(servers.region);
    ctx.launch.set_step(ctx.events(), servers.pick == config::ServerPickMode::Region
                                              ? fmt::format("Finding a server in {}", label)
                                              : std::string("Finding the lowest-ping server"));
    // A failed search and a failed join both end up in `joined` as text, so the notice and early
    // return below cover both, and the target is left unchanged.
    auto pick = block_on_server_search(ctx, target.place_id, servers.pick, servers.region, stop);
    tl::expected<roblox::ExperienceTarget, std::string> joined =
        pick ? roblox::with_picked_server(target, pick->server_id)
             : tl::expected<roblox::ExperienceTarget, std::string>(tl::unexpected(pick.error()));
    if (!joined) {
        launch_run_log.info("Server picking skipped: {}", joined.error());
        ctx.notices.push(fmt::format("Corvyn couldn't pick a server ({}), so Roblox chose one as usual.",
                                       joined.error()));
        return;
    }
    // pick is known to hold a value here, because `joined` can only succeed when the search did.
    const std::string ms = pick->ping_ms ? fmt::format(" (about {} ms)", *pick->ping_ms) : "";
    launch_run_log.info("Picked a server in {}{}, {}/{} players", pick->city, ms, pick->players,
                        pick->capacity);
    // fell_back means the chosen region had no servers, and the pick came from the lowest-ping
    // search instead.
    if (pick->fell_back)
        ctx.notices.push(fmt::format(
            "No servers in {} right now, so Corvyn picked the lowest-ping one: {}{}.", label, pick->city, ms));
    else
        ctx.notices.push(fmt::format("Joining a server in {}{}.", pick->city, ms));
    // The target is replaced only after a successful join, with the picked server id now set.
    target = std::move(*joined);
}

}  // namespace

core::Problem custom_folder_problem(std::string what) {
    core::Problem p = core::problem_new("roblox.custom_folder", "Roblox isn't in the chosen folder");
    p.what = std::move(what);
    p.why = "The folder may have been moved, or Roblox installed an update somewhere else.";
    p.fix = "Pick the folder again in Settings → Roblox, or switch back to automatic detection.";
    // The action opens the "roblox" settings page, where the folder is chosen.
    return core::problem_add_action(std::move(p), core::ProblemAction::open_settings("roblox"));
}

core::Problem not_installed_problem(bool store_app_present) {
    core::Problem p = core::problem_new("roblox.not_installed", "Roblox isn't installed");
    p.what = "Corvyn couldn't find the Roblox player on this PC.";
    // The reason depends on whether only the sealed store edition was detected.
    p.why = store_app_present
                ? "Only the Microsoft Store edition of Roblox is installed. Its files are sealed, so "
                  "launchers can't start or tune it."
                : fmt::format("Roblox's player isn't installed for this {} account.",
                              platform::os_display_name());
    p.fix = fmt::format(
        "Install Roblox from {}, start it once, then come back. If it's installed somewhere "
        "unusual, choose its folder in Settings → Roblox.",
        kRobloxWebsiteDomain);
    // Two actions are attached: opening the download page, then retry.
    p = core::problem_add_action(std::move(p), core::ProblemAction::open_url(std::string(kRobloxDownloadPage)));
    return core::problem_add_action(std::move(p), core::ProblemAction::retry());
}

core::Problem already_running_problem() {
    core::Problem p = core::problem_new("roblox.already_running", "Roblox is already open");
    p.what = "Roblox runs one copy at a time, so a second launch wouldn't start anything.";
    p.why = "Roblox keeps a single window open.";
    p.fix =
        "Use “Restart Roblox” on Home: Corvyn closes Roblox and launches it again, into the same "
        "server if you like.";
    return p;
}

core::Problem flags_invalid_problem(std::string_view profile_name,
                                   const std::vector<flags::FlagIssue>& findings) {
    core::Problem p = core::problem_new("flags.invalid", "This profile has conflicting flags");
    p.what = fmt::format("“{}” can't be applied as it is.", profile_name);
    // Only error-severity findings enter the reason, joined by a space. Two errors give "A: m1 B:
    // m2". The caller only builds this problem when at least one error exists.
    for (const auto& finding : findings) {
        if (finding.severity != flags::IssueSeverity::Error) continue;
        if (!p.why.empty()) p.why += ' ';
        p.why += fmt::format("{}: {}", finding.flag, finding.message);
    }
    p.fix = "Open Fast Flags and resolve the highlighted conflicts, then launch again.";
    return core::problem_add_action(std::move(p), core::ProblemAction::open_settings("flags"));
}

core::Problem flags_write_problem(const util::IoError& error) {
    core::Problem p = core::io_problem("Corvyn couldn't write Fast Flags into the Roblox folder.", error);
    p.fix =
        "Close Roblox if it's open and try again. Security software can also block writes to the "
        "Roblox folder.";
    return core::problem_add_action(std::move(p), core::ProblemAction::retry());
}

std::string read_only_fps_notice() {
    return "The frame-rate limit wasn't applied: Roblox's settings file is locked read-only, "
           "usually by another launcher's \"lock settings\" option. Corvyn leaves that lock alone; "
           "turn it off there to let Corvyn set the limit.";
}

std::optional<std::string> find_game_profile(const LaunchContext& ctx,
                                             const std::map<std::string, std::string>& game_profiles,
                                             uint64_t place_id, std::stop_token stop) {
    // An empty map returns at once, with no cache lookup and no network lookup.
    if (game_profiles.empty()) return std::nullopt;
    std::optional<uint64_t> universe = ctx.universe_cache.find(place_id);
    bool keyed_by_universe = false;
    // The universe is only looked up over the network when some key is universe-keyed and the
    // cache misses. A place-only map never waits on that lookup.
    for (const auto& [key, id] : game_profiles) keyed_by_universe |= key.starts_with("universe:");
    if (keyed_by_universe && !universe) {
        universe = block_on_universe_lookup(ctx, place_id, stop);
        // A found universe is cached for later launches, and a failed lookup falls through to the
        // place key.
        if (universe) ctx.universe_cache.insert(place_id, *universe);
    }
    // A universe key wins over a place key. With place 123 in universe 45,
    // {"universe:45":"p1","place:123":"p2"} gives "p1".
    if (universe)
        if (auto it = game_profiles.find(fmt::format("universe:{}", *universe)); it != game_profiles.end())
            return it->second;
    if (auto it = game_profiles.find(fmt::format("place:{}", place_id)); it != game_profiles.end())
        return it->second;
    return std::nullopt;
}

Result run_launch(const LaunchContext& ctx, shell::Shell* shell, const roblox::LaunchTarget& target,
                  std::stop_token stop) {
    // 1. A share link opens in the browser; no player is started.
    if (const auto* share = std::get_if<roblox::ShareLinkTarget>(&target)) {
        // Without a shell there is no browser to open, so the share link fails instead of starting
        // a player.
        if (!shell)
            return fail(core::opener_problem("Couldn't open the share link in your browser.",
                                            "the desktop shell isn't running"));
        if (auto opened = shell->open_url(share->url); !opened)
            return fail(core::opener_problem("Couldn't open the share link in your browser.", opened.error()));
        // The status goes straight back to idle, because no player is started for a share link.
        ctx.launch.set(ctx.events(), LaunchStatus::idle());
        return {};
    }

    // 2. The install.
    const auto detection = roblox::refresh_detection(
        ctx.roots, ctx.settings.snapshot().roblox.install_dir, ctx.detection, ctx.events());
    // A custom folder that doesn't hold the player is reported as that, before the not-installed
    // check.
    if (detection.override_problem) return fail(custom_folder_problem(*detection.override_problem));
    const roblox::RobloxInstall* preferred = roblox::find_preferred_install(detection);
    if (!preferred) return fail(not_installed_problem(detection.store_app_present));
    // The install is copied into a local value that the steps below use.
    const roblox::RobloxInstall install = *preferred;

    // 3. Settings and profile.
    const config::Settings settings = ctx.settings.snapshot();
    const profiles::Profile active = ctx.profiles.read(
        [](const profiles::ProfileStore& store) { return profiles::active_profile(store); });
    profiles::Profile profile = active;

    // 4. A profile set for this game.
    if (const auto* experience = std::get_if<roblox::ExperienceTarget>(&target)) {
        const auto game_profiles = ctx.settings.snapshot().games.profiles;
        if (auto id = find_game_profile(ctx, game_profiles, experience->place_id, stop)) {
            auto found = ctx.profiles.read([&](const profiles::ProfileStore& store) {
                const profiles::Profile* p = profiles::find_profile(store.profiles, *id);
                return p ? std::optional<profiles::Profile>(*p) : std::nullopt;
            });
            // The game's profile is used only when it still exists and differs from the active
            // one. An id with no profile falls back to the active profile without a notice.
            if (found && found->id != active.id) {
                profile = std::move(*found);
                launch_run_log.info("Using the {} profile, set for this game", profile.name);
                ctx.notices.push(
                    fmt::format("Using the {} profile, which you set for this game.", profile.name));
            }
        }
    }
    // Checked after the universe lookup, which may have blocked.
    if (stop.stop_requested()) return fail(launch_stopped_problem());

    // 5. Roblox already open, and 6. players idling in the tray: one process snapshot serves
    // both, since listing every process is the dearest step before the player starts.
    roblox::PlayerSplit players;
    // A failed listing leaves both lists empty, so the launch carries on as if no player were
    // running.
    if (auto snapshot = roblox::list_processes(ctx.processes))
        players = roblox::split_roblox_players(*snapshot, ctx.windows, ctx.clock->now());
    if (!players.running.empty()) return fail(already_running_problem());
    // Idle players are ended only after the running check has passed.
    if (size_t ended = roblox::end_idle_players(ctx.processes, players.idle)) {
        launch_run_log.info(
            "Ended {} Roblox process(es) that were waiting in the tray, so the launch starts fresh",
            ended);
        if (!ctx.clock->sleep_for(kIdlePlayerPause, stop)) return fail(launch_stopped_problem());
    }

    // 7.
    const util::SysTime launch_start = ctx.clock->now();

    // 8. Fast Flags.
    flags::FlagMap applied_flags;
    PendingLedgerSave ledger_save(ctx);
    if (settings.roblox.flag_mode != config::FlagMode::Off) {
        ctx.launch.set_step(ctx.events(), "Applying Fast Flags");
        const auto findings = flags::lint_flags(profile.flags);
        // Any error-severity finding refuses the whole launch before anything is written. The full
        // findings list goes to the problem.
        for (const auto& finding : findings)
            if (finding.severity == flags::IssueSeverity::Error)
                return fail(flags_invalid_problem(profile.name, findings));
        tl::expected<flags::ApplyOutcome, util::IoError> outcome;
        {
            // The ownership ledger is shared with other writers, so the apply runs under its mutex
            // and the lock is released straight after.
            std::lock_guard lock(ctx.ownership_mutex);
            outcome = flags::apply_flags_to_version(install.dir, profile.flags, ctx.ownership,
                                                    ctx.backups_folder / "roblox", *ctx.clock);
        }
        ledger_save.mark();  // whatever the outcome
        if (!outcome) return fail(flags_write_problem(outcome.error()));
        if (outcome->status == flags::ApplyStatus::LeftForeignFile)
            launch_run_log.info("Left a ClientAppSettings.json Corvyn didn't write in place");
        if (outcome->backup)
            ctx.notices.push(fmt::format(
                "Roblox already had a Fast Flags file. Corvyn kept a copy at {} before replacing it.",
                *outcome->backup));
        // Recorded only on a successful apply. With flags off it stays empty, and that emptiness
        // also drives the watcher choice in step 13.
        applied_flags = profile.flags;
    }

    // 9. Customisations, whatever the flag mode.
    if (auto report = ctx.neighbours->reapply_customisations(install.dir)) {
        if (report->missing > 0)
            ctx.notices.push(fmt::format(
                "This Roblox version doesn't have {} file(s) a customisation replaces, so they were "
                "skipped. Roblox may have moved them.",
                report->missing));
        // At most kMaxCustomisationNotices errors become notices, and the rest are dropped.
        for (size_t i = 0; i < report->errors.size() && i < kMaxCustomisationNotices; ++i)
            ctx.notices.push(report->errors[i]);
    }

    // 10. Roblox's frame-rate cap.
    if (settings.roblox.apply_fps_cap && profile.fps_cap) apply_fps_cap(ctx, *profile.fps_cap);

    // 11. A public server.
    roblox::LaunchTarget working = target;
    // The original target is kept for finish.requested. Picking is tried only for an experience
    // that names neither a server id nor a link code.
    if (auto* experience = std::get_if<roblox::ExperienceTarget>(&working);
        experience && !experience->game_instance_id && !experience->link_code)
        pick_server(ctx, *experience, stop);
    if (stop.stop_requested()) return fail(launch_stopped_problem());

    // 12.
    ctx.launch.set(ctx.events(), LaunchStatus::starting());

    // 13. The launch's own versions watcher, unless the flags keeper runs one or there is
    // nothing to keep written. Failing to start it doesn't stop the launch.
    std::optional<roblox::VersionsWatcher> watcher;
    // KeepApplied is excluded because the flags keeper runs its own watcher in that mode. With no
    // flags applied and no customisations set, there is nothing to keep written.
    if (settings.roblox.flag_mode != config::FlagMode::KeepApplied &&
        (!applied_flags.empty() || ctx.neighbours->customisations_set())) {
        roblox::VersionsWatchHooks hooks;
        // The watcher's thread may outlive this run, so its hooks hold copies, not the context.
        hooks.reapply = ctx.reapply_after_roblox_update;
        hooks.installer_running = [&processes = ctx.processes] {
            return roblox::is_installer_running(processes);
        };
        // A watcher that fails to start leaves `watcher` empty, and the launch goes on.
        if (auto started = roblox::start_versions_watcher(ctx.roots.local_app_data, std::move(hooks),
                                                          ctx.clock, ctx.threads))
            watcher.emplace(std::move(*started));
    }

    // 14. Start the player.
    PlayerStartRequest request;
    request.version_folder = install.dir;
    request.location = install.location;
    request.target = working;
    request.priority = profile.priority;
    request.affinity = profile.affinity;
    request.version = install.version;
    auto started = start_roblox_player(ctx.processes, ctx.notices, request);
    // The ledger is saved right after the start attempt, whether it succeeded or not, before its
    // result is checked.
    ledger_save.save();
    if (!started) return fail(std::move(started.error()));

    // 15. Wait for it.
    auto pid = wait_for_roblox_player(ctx, started->pid, stop);
    if (!pid) return fail(std::move(pid.error()));

    // 16. Finish.
    LaunchFinish finish;
    finish.pid = *pid;
    finish.launch_start = launch_start;
    finish.applied_flags = std::move(applied_flags);
    finish.requested = target;
    finish.settings = settings;
    // finish_launch receives the watcher, the flags actually applied and the untouched original
    // target.
    finish_launch(ctx, shell, finish, watcher, stop);
    return {};
}

}  // namespace corvyn::session
