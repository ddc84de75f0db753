#pragma once

#include "net/cloud_ping.h"
#include "servers/datacenters.h"

namespace corvyn::servers {

// What scans and server picks keep between runs, each part behind its own lock: the server city
// list and the last cloud-region measurement.
struct ServerCaches {
    DatacenterCache datacenter_cache;
    net::PingCache ping_cache;
};

}  // namespace corvyn::servers
