#pragma once

// The launch's and the server scan's views of the application state.

#include "servers/scan.h"
#include "session/launch_context.h"
#include "session/neighbours.h"

namespace corvyn::app {

struct AppState;

// The launch's parts of the state, with the ledger save, the step after a Roblox update, the main
// window and the tray icon of this program.
session::LaunchContext launch_context(AppState& state);

// What the least neighbours move and ask: the running flags, the launch status, the presence, the
// tray menu and the server scan.
session::LeastNeighboursParts least_neighbours_parts(AppState& state);

// A scan's services from the application state: the shared HTTP client, the server caches,
// datacenters.json in the cache folder, the cloud-region setup, the clock and the blocking pool.
servers::ScanServices scan_services(AppState& state);

}  // namespace corvyn::app
