#pragma once

#include "servers/scan.h"

namespace corvyn::app {
struct AppState;
}

namespace corvyn::servers {

// A scan's services from the application state: the shared HTTP client, the server caches,
// datacenters.json in the cache folder, the cloud-region setup, the clock and the blocking pool.
ScanServices scan_services(app::AppState& state);

}  // namespace corvyn::servers
