/*
 * Builds the three Roblox-side contexts from the application state: pruning, build installs and
 * the builds list. Each context holds values copied now, plus lambdas or pointers that refer to
 * state, so state must outlive the context, and what the lambdas read is read when they run. The
 * install's pin step writes the folder and hash into the settings and saves them. Detection
 * refresh, the settings announcement, clearing the build issue and pruning are offered as separate
 * hooks.
 */
#include "app/builds_wiring.h"

#include "app/app_state.h"
#include "roblox/process.h"

namespace corvyn::app {

roblox::PruneContext prune_context(AppState& state) {
    roblox::PruneContext context;
    context.cache_dir = state.folders.cache;
    // Player processes are looked up at each call, so pruning sees the players running at that
    // moment.
    context.roblox_player_pids = [&state] { return roblox::roblox_player_pids(*state.processes); };
    context.pinned_build = [&state] { return state.settings->snapshot().roblox.pinned_build; };
    // Between the move into place and the pin the new build isn't pinned yet.
    context.installing_hash = [&state] { return state.builds.installing_hash(); };
    return context;
}

roblox::BuildInstall build_install(AppState& state) {
    roblox::BuildInstall install;
    install.cache_dir = state.folders.cache;
    install.setup_cdn = state.endpoints.setup_cdn;
    install.client_config = state.build_client;
    install.clock = state.clock;
    install.slot = &state.builds;
    install.events = &state.events();
    // The folder and the hash change in one update, so neither appears without the other; the
    // save's result goes back to the install.
    install.pin.save_pin = [&state](const std::string& hash, const std::filesystem::path& folder) {
        state.settings->update([&](config::Settings& s) {
            s.roblox.install_dir = folder;
            s.roblox.pinned_build = hash;
        });
        return state.settings->save();
    };
    install.pin.refresh_detection = [&state] {
        auto install_dir = state.settings->snapshot().roblox.install_dir;
        roblox::refresh_detection(state.roots, install_dir, state.detection, state.events());
    };
    install.pin.announce_settings = [&state] {
        (void)config::emit_settings_changed(state.events(), state.settings->snapshot());
    };
    install.pin.clear_build_issue = [&state] { roblox::set_build_issue(state.build_issue, state.events(), std::nullopt); };
    // Each prune builds a fresh context whose lambdas read the just-saved pin.
    install.pin.prune = [&state] { roblox::prune_old_builds(prune_context(state)); };
    return install;
}

roblox::BuildsListSources builds_list_sources(AppState& state) {
    roblox::BuildsListSources sources;
    // Plain pointers borrowed from state, valid only while state lives.
    sources.client = state.web_client.get();
    sources.code_host_api = state.endpoints.code_host_api;
    sources.code_host_raw = state.endpoints.code_host_raw;
    sources.setup_cdn = state.endpoints.setup_cdn;
    sources.client_settings = state.endpoints.client_settings;
    sources.repository = state.endpoints.version_record_repository;
    sources.clock = state.clock.get();
    sources.cache = &state.builds_cache;
    sources.detection = &state.detection;
    sources.latest = &state.latest_roblox;
    sources.cache_dir = state.folders.cache;
    return sources;
}

}  // namespace corvyn::app
