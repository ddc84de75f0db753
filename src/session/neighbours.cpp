/*
 * Supplies a Neighbours implementation that keeps only the launch-status, presence, tray-menu and
 * server-search duties, handing them to the parts it is built with. It answers "nothing" for
 * now-playing, presence play data and customisations. The concrete class sits in an unnamed
 * namespace, so callers reach it only through least_neighbours as a shared Neighbours.
 */
#include "session/neighbours.h"

#include "servers/pick.h"
#include "servers/regions.h"

namespace corvyn::session {

namespace {

class LeastNeighbours final : public Neighbours {
public:
    explicit LeastNeighbours(LeastNeighboursParts parts) : parts_(std::move(parts)) {}

    void reconcile_roblox_running(shell::Shell*, std::span<const uint32_t> pids) override {
        const bool running = !pids.empty();
        // exchange stores the new flag and returns the old one, and an unchanged flag ends here,
        // so repeated polls with the same answer send no presence update. For example, pids {4120}
        // after an empty list flips the flag from false to true and carries on.
        if (parts_.roblox_running.exchange(running) == running) return;
        if (!running) {
            // Only a Running status returns to idle; a failed status, or a new launch already
            // preparing, is left as it stands.
            parts_.launch.replace_if(parts_.events(), LaunchStatus::State::Running, LaunchStatus::idle());
            parts_.stepped_aside = false;
        }
        // Discord says whether Roblox runs.
        parts_.update_presence();
    }
    void update_presence() override { parts_.update_presence(); }
    std::optional<NowPlayingServer> now_playing() override { return std::nullopt; }
    discord::PresencePlay presence_play() override { return {}; }

    std::string region_label(std::string_view region) override {
        return server_region_label(region);
    }
    tl::expected<ServerPick, std::string> find_launch_server(uint64_t place_id,
                                                             config::ServerPickMode mode,
                                                             const std::string& region,
                                                             std::stop_token stop) override {
        return servers::find_launch_server(parts_.scan_services(), parts_.games_base, place_id, mode,
                                           region, stop);
    }

    std::optional<CustomisationReport> reapply_customisations(const std::filesystem::path&) override {
        return std::nullopt;
    }
    bool customisations_set() override { return false; }

    void rebuild_tray_menu(shell::Shell* shell) override { parts_.rebuild_tray_menu(shell); }

private:
    LeastNeighboursParts parts_;
};

}  // namespace

std::shared_ptr<Neighbours> least_neighbours(LeastNeighboursParts parts) {
    return std::make_shared<LeastNeighbours>(std::move(parts));
}

std::string server_region_label(std::string_view region) { return servers::region_label(region); }

}  // namespace corvyn::session
