#include "session/neighbours.h"

#include "app/app_state.h"
#include "app/presence.h"
#include "app/tray.h"
#include "servers/app_services.h"
#include "servers/pick.h"
#include "servers/regions.h"

namespace corvyn::session {

namespace {

class LeastNeighbours final : public Neighbours {
public:
    void reconcile_roblox_running(app::AppState& state, shell::Shell*,
                                  std::span<const uint32_t> pids) override {
        const bool running = !pids.empty();
        if (state.roblox_running.exchange(running) == running) return;
        if (!running) {
            state.launch.replace_if(state.events(), LaunchStatus::State::Running, LaunchStatus::idle());
            state.stepped_aside = false;
        }
        // Discord says whether Roblox runs.
        app::update_presence(state);
    }
    void update_presence(app::AppState& state) override { app::update_presence(state); }
    std::optional<NowPlayingServer> now_playing(app::AppState&) override { return std::nullopt; }
    discord::PresencePlay presence_play(app::AppState&) override { return {}; }

    std::string region_label(std::string_view region) override {
        return server_region_label(region);
    }
    tl::expected<ServerPick, std::string> find_launch_server(app::AppState& state, uint64_t place_id,
                                                             config::ServerPickMode mode,
                                                             const std::string& region,
                                                             std::stop_token stop) override {
        return servers::find_launch_server(servers::scan_services(state), state.endpoints.roblox_games,
                                           place_id, mode, region, stop);
    }

    std::optional<CustomisationReport> reapply_customisations(app::AppState&,
                                                              const std::filesystem::path&) override {
        return std::nullopt;
    }
    bool customisations_set(app::AppState&) override { return false; }

    void rebuild_tray_menu(app::AppState& state, shell::Shell* shell) override {
        app::rebuild_tray_menu(state, shell);
    }
};

}  // namespace

std::shared_ptr<Neighbours> least_neighbours() { return std::make_shared<LeastNeighbours>(); }

std::string server_region_label(std::string_view region) { return servers::region_label(region); }

}  // namespace corvyn::session
