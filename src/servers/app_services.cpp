/*
 * Assembles the services a scan needs from the application state: the web client, the
 * server-location base, both server caches, datacenters.json in the cache folder, the ping setup,
 * the clock and a runner that hands blocking work to the runtime.
 */
#include "servers/app_services.h"

#include "app/app_state.h"

namespace corvyn::servers {

ScanServices scan_services(app::AppState& state) {
    return ScanServices{*state.web_client,
                        state.endpoints.server_location,
                        state.servers.datacenter_cache,
                        state.servers.ping_cache,
                        state.folders.cache / kDatacentersFileName,
                        state.ping_setup,
                        *state.clock,
                        [&runtime = state.runtime](std::function<void()> work) {
                            runtime.spawn_blocking(std::move(work));
                        }};
}

}  // namespace corvyn::servers
