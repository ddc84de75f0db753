/*
 * Commands for listing Roblox builds, installing one on a worker thread, cancelling or dismissing
 * that work, and switching back to the latest build. builds_install claims the shared builds state
 * with start before spawning, and builds_use_latest is refused while that state is working.
 * Cancellation goes through the shared build_cancel flag, which builds_install clears and
 * builds_cancel sets.
 */
#include <thread>

#include "app/app_state.h"
#include "app/builds_wiring.h"
#include "config/settings_json.h"
#include "commands/commands.h"
#include "roblox/build_install.h"
#include "roblox/build_list.h"
#include "roblox/builds.h"

namespace corvyn::commands {

namespace {

// Both busy problems share the code builds.busy and differ only in their wording for an install
// versus a switch.
core::Problem builds_busy_problem() {
    auto p = core::problem_new("builds.busy", "Already downloading a Roblox version");
    p = core::problem_set_what(std::move(p), "Corvyn downloads one version at a time.");
    p = core::problem_set_why(std::move(p), "A download is still running.");
    return core::problem_set_fix(std::move(p), "Wait for it to finish, or cancel it.");
}

core::Problem switch_busy_problem() {
    auto p = core::problem_new("builds.busy", "A Roblox version is still downloading");
    p = core::problem_set_what(std::move(p), "Corvyn can't switch while it's downloading.");
    p = core::problem_set_why(std::move(p), "The download would replace your choice when it finishes.");
    return core::problem_set_fix(std::move(p), "Wait for it to finish, or cancel it.");
}

bool is_working(const roblox::BuildsState& state) { return std::holds_alternative<roblox::BuildsWorking>(state); }

Reply builds_list(CommandContext& ctx, const Args& args) {
    auto list = roblox::builds_list(app::builds_list_sources(*ctx.state), args.flag("refresh"));
    return reply_json(roblox::serialize_build_list(list));
}

Reply builds_status(CommandContext& ctx, const Args&) {
    return reply_json(roblox::serialize_builds_state(ctx.state->builds.get()));
}

Reply builds_install(CommandContext& ctx, const Args& args) {
    app::AppState& state = *ctx.state;
    const std::string& hash = args.text("hash");
    const std::string& version_text = args.text("version");
    auto version = roblox::parse_roblox_version(version_text);
    // The version is checked before the hash, so input with both wrong reports the version.
    if (!version)
        return reply_problem(core::invalid_input_problem("That Roblox version number isn't valid.",
                                                         "Close this window and open it again."));
    if (!roblox::is_version_hash(hash))
        return reply_problem(core::invalid_input_problem("That Roblox version ID isn't valid.",
                                                         "Close this window and open it again."));
    // When start refuses, the reply is the busy problem; otherwise the working state begins with
    // the version text, the hash and two zero counters.
    if (!state.builds.start(roblox::BuildsWorking{version_text, hash, 0, 0})) return reply_problem(builds_busy_problem());
    roblox::emit_builds_status(state.events(), state.builds.get());
    // Cleared before the thread starts, so a cancel left over from an earlier download doesn't
    // stop this one at once.
    state.build_cancel->store(false);

    auto started = state.threads.spawn(
        "corvyn-builds", [install = app::build_install(state), hash, version = *version,
                          cancel = state.build_cancel](std::stop_token stop) {
            roblox::install_build_thread(install, hash, version, cancel, stop);
        });
    if (!started) {
        // Left working, every later install would be refused as busy.
        roblox::set_builds_state(state.builds, state.events(), roblox::BuildsIdle{});
        return reply_problem(core::internal_io_problem("Couldn't start the download.", started.error()));
    }
    return reply_null();
}

Reply builds_cancel(CommandContext& ctx, const Args&) {
    // Only sets the flag that the install thread was given; the builds state isn't changed here.
    ctx.state->build_cancel->store(true);
    return reply_null();
}

Reply builds_dismiss(CommandContext& ctx, const Args&) {
    app::AppState& state = *ctx.state;
    // Only a failed state is reset; idle or working states are left as they are.
    if (std::holds_alternative<roblox::BuildsFailed>(state.builds.get()))
        roblox::set_builds_state(state.builds, state.events(), roblox::BuildsIdle{});
    return reply_null();
}

Reply builds_use_latest(CommandContext& ctx, const Args&) {
    app::AppState& state = *ctx.state;
    if (is_working(state.builds.get())) return reply_problem(switch_busy_problem());
    // Clearing both the install folder and the pinned build is the switch itself.
    state.settings->update([](config::Settings& s) {
        s.roblox.install_dir.reset();
        s.roblox.pinned_build.reset();
    });
    // A failed save returns its problem after the in-memory settings have already changed.
    if (auto saved = state.settings->save(); !saved) return reply_problem(saved.error());
    roblox::refresh_detection(state.roots, std::nullopt, state.detection, state.events());
    config::Settings snapshot = state.settings->snapshot();
    (void)config::emit_settings_changed(state.events(), snapshot);
    roblox::set_build_issue(state.build_issue, state.events(), std::nullopt);
    // A pruning that can't start leaves the builds for the next one; the switch itself is done.
    (void)state.threads.spawn("corvyn-prune", [&state](std::stop_token) {
        roblox::prune_old_builds(app::prune_context(state));
    });
    std::string payload;
    // The reply is built from the same snapshot that the settings-changed event carried.
    if (auto encoded = config::serialize_settings_json(snapshot, payload); !encoded)
        return reply_problem(core::internal_problem("Couldn't write your settings.", encoded.error()));
    return reply_json(std::move(payload));
}

}  // namespace

void register_builds_commands(Dispatcher& d) {
    d.set_body("builds_list", builds_list);
    d.set_body("builds_status", builds_status);
    d.set_body("builds_install", builds_install);
    d.set_body("builds_cancel", builds_cancel);
    d.set_body("builds_dismiss", builds_dismiss);
    d.set_body("builds_use_latest", builds_use_latest);
}

}  // namespace corvyn::commands
