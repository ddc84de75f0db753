/*
 * Assembles a LaunchContext from standalone members instead of an application state. Launch code
 * can then run against temporary stores and the given clock, processes and endpoints.
 */
#include "support/launch_parts.h"

namespace corvyn::testing {

LaunchParts::LaunchParts(std::shared_ptr<util::Clock> clock_, std::shared_ptr<platform::Processes> processes_,
                         net::Endpoints endpoints_)
    : clock(std::move(clock_)), processes(std::move(processes_)), endpoints(std::move(endpoints_)) {
    roots.local_app_data = dir / "local";
}

// Launch threads are stopped in the destructor body, before any member they may use (events,
// windows, stores) is destroyed.
LaunchParts::~LaunchParts() { threads.stop_all(); }

session::LaunchContext LaunchParts::context() {
    // The event sink is reached through a lambda over this, so the context depends on this object
    // staying alive. The ledger save, the update step and the tray callbacks do nothing.
    return session::LaunchContext{
        .settings = settings,
        .profiles = profiles,
        .ownership_mutex = ownership_mutex,
        .ownership = ownership,
        .verification = verification,
        .detection = detection,
        .roots = roots,
        .backups_folder = backups_folder,
        .cache_folder = cache_folder,
        .display_hz = display_hz,
        .clock = clock,
        .processes = *processes,
        .windows = *windows,
        .web_client = web_client,
        .endpoints = endpoints,
        .universe_cache = universe_cache,
        .launch = launch,
        .notices = notices,
        .runtime = runtime,
        .threads = threads,
        .restarting = restarting,
        .stepped_aside = stepped_aside,
        .launch_minimised = launch_minimised,
        .neighbours = neighbours,
        .events = [this]() -> core::EventSink& { return events; },
        .save_ownership_ledger = [] {},
        .reapply_after_roblox_update = [](const std::filesystem::path&) {},
        .main_window = "main",
        .set_tray_visible = [](shell::Shell&, bool) {},
    };
}

}  // namespace corvyn::testing
