#pragma once

// What a launch needs of the parts of the program that follow play (now playing, history and
// Discord presence), pick servers, customise Roblox's files and keep the tray menu. The state
// holds one `Neighbours`; `least_neighbours` does the least each of them promises: no
// now-playing record, nothing to re-apply, and only the running flag and the
// launch status follow Roblox's start and end.

#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "discord/activity.h"
#include "roblox/activity.h"
#include "servers/scan.h"
#include "session/launch_status.h"

namespace corvyn::shell {
class Shell;
}

namespace corvyn::session {

using roblox::ServerKind;

// The game being played: its place and server.
struct NowPlayingServer {
    uint64_t place_id = 0;
    std::string job_id;
    ServerKind kind = ServerKind::Public;
};

// A public server picked for a launch.
struct ServerPick {
    std::string server_id;
    std::string city;
    std::string country_code;
    std::optional<uint32_t> ping_ms;
    uint32_t players = 0;
    uint32_t capacity = 0;
    bool fell_back = false;  // no server in the chosen region, so the lowest-ping city
};

// What re-applying the customisations to a version folder reported.
struct CustomisationReport {
    uint64_t missing = 0;  // files a customisation replaces that the version lacks
    std::vector<std::string> errors;
};

class Neighbours {
public:
    virtual ~Neighbours() = default;

    // Acts only when Roblox's running state changes: a non-empty list after not running starts
    // following Roblox; an empty list after running closes the play and turns a running launch
    // status into idle.
    virtual void reconcile_roblox_running(shell::Shell* shell, std::span<const uint32_t> pids) = 0;
    virtual void update_presence() = 0;
    // The place and server being played, or none.
    virtual std::optional<NowPlayingServer> now_playing() = 0;
    // The game being played with its cached details, and the signed-in account, for Discord.
    virtual discord::PresencePlay presence_play() = 0;

    // The label of a servers.region value.
    virtual std::string region_label(std::string_view region) = 0;
    // Picks a public server of the place; abandoned when `stop` is requested.
    virtual tl::expected<ServerPick, std::string> find_launch_server(
        uint64_t place_id, config::ServerPickMode mode, const std::string& region,
        std::stop_token stop) = 0;

    // Writes the user's customisations into a version folder; none when nothing is set.
    virtual std::optional<CustomisationReport> reapply_customisations(
        const std::filesystem::path& version_folder) = 0;
    // Whether any customisation is set (the configuration differs from its empty default).
    virtual bool customisations_set() = 0;

    virtual void rebuild_tray_menu(shell::Shell* shell) = 0;
};

// What the least neighbours work with: the running flag, the stepped-aside flag and the launch
// status they move, where events go, and the program's presence, tray menu and server scan.
struct LeastNeighboursParts {
    std::atomic<bool>& roblox_running;
    std::atomic<bool>& stepped_aside;
    LaunchStatusSlot& launch;
    std::function<core::EventSink&()> events;
    std::function<void()> update_presence;
    std::function<void(shell::Shell* shell)> rebuild_tray_menu;
    std::function<servers::ScanServices()> scan_services;
    std::string games_base;  // Roblox's games API, where the servers of a place are listed
};

std::shared_ptr<Neighbours> least_neighbours(LeastNeighboursParts parts);

// The label of a server region id or city key ("city:<country>:<name>" gives the name); any other
// text is itself.
std::string server_region_label(std::string_view region);

}  // namespace corvyn::session
