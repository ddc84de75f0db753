/*
 * Builds the context structs that the launch, the least-neighbours logic and the server scan take,
 * all from the shared AppState. Each struct holds references into the state and lambdas that
 * capture it by reference, so a context must not outlive the state. Callbacks lead back into app
 * functions such as save_ownership_ledger and rebuild_tray_menu. least_neighbours_parts hands over
 * scan_services as a callable, so each scan builds its services from the state as it stands when
 * the scan is asked for.
 */
#include "app/launch_wiring.h"

#include "app/app_state.h"
#include "app/flags_keeper.h"
#include "app/presence.h"
#include "app/tray.h"
#include "app/window_rules.h"

namespace corvyn::app {

session::LaunchContext launch_context(AppState& state) {
    // Most fields bind to state members as references or copies. The lambdas fetch what can
    // change, such as the event sink, at the moment they are called rather than when the context
    // is built.
    return session::LaunchContext{
        .settings = *state.settings,
        .profiles = state.profiles,
        .ownership_mutex = state.ownership.mutex,
        .ownership = state.ownership.ledger,
        .verification = state.verification,
        .detection = state.detection,
        .roots = state.roots,
        .backups_folder = state.folders.backups,
        .cache_folder = state.folders.cache,
        .display_hz = state.system.display_hz,
        .clock = state.clock,
        .processes = *state.processes,
        .windows = *state.windows,
        .web_client = state.web_client,
        .endpoints = state.endpoints,
        .universe_cache = state.play.universe_cache,
        .launch = state.launch,
        .notices = state.notices,
        .runtime = state.runtime,
        .threads = state.threads,
        .restarting = state.restarting,
        .stepped_aside = state.stepped_aside,
        .launch_minimised = state.launch_minimised,
        .neighbours = state.neighbours,
        .events = [&state]() -> core::EventSink& { return state.events(); },
        .save_ownership_ledger = [&state] { save_ownership_ledger(state); },
        .reapply_after_roblox_update =
            [&state](const std::filesystem::path& folder) {
                // The launch passes in the version folder it has just installed, and the
                // state-level handler does the work.
                reapply_after_roblox_update(state, folder);
            },
        .main_window = std::string(kMainWindow),
        .set_tray_visible =
            [](shell::Shell& shell, bool visible) { app::set_tray_visible(shell, visible); },
    };
}

// games_base is copied from the endpoints, while the running and stepped-aside flags are shared
// with the state.
session::LeastNeighboursParts least_neighbours_parts(AppState& state) {
    return session::LeastNeighboursParts{
        .roblox_running = state.roblox_running,
        .stepped_aside = state.stepped_aside,
        .launch = state.launch,
        .events = [&state]() -> core::EventSink& { return state.events(); },
        .update_presence = [&state] { app::update_presence(state); },
        .rebuild_tray_menu =
            [&state](shell::Shell* shell) { app::rebuild_tray_menu(state, shell); },
        .scan_services = [&state] { return scan_services(state); },
        .games_base = state.endpoints.roblox_games,
    };
}

servers::ScanServices scan_services(AppState& state) {
    // The datacenter list file is kept in the cache folder. The caches and ping setup are shared
    // with the state, so results carry over between scans.
    return servers::ScanServices{*state.web_client,
                                 state.endpoints.server_location,
                                 state.servers.datacenter_cache,
                                 state.servers.ping_cache,
                                 state.folders.cache / servers::kDatacentersFileName,
                                 state.ping_setup,
                                 *state.clock,
                                 [&runtime = state.runtime](std::function<void()> work) {
                                     // Work is passed to the runtime's spawn_blocking. The lambda
                                     // captures only the runtime by reference, not the whole
                                     // state.
                                     runtime.spawn_blocking(std::move(work));
                                 }};
}

}  // namespace corvyn::app
