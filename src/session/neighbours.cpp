#include "session/neighbours.h"

#include <array>
#include <utility>

#include "app/app_state.h"
#include "app/presence.h"
#include "app/tray.h"

namespace corvyn::session {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kRegionLabels = {{
    {"us-east", "NA East"},
    {"us-central", "NA Central"},
    {"us-west", "NA West"},
    {"latam", "Latin America"},
    {"eu-west", "Europe West"},
    {"eu-east", "Europe East & Middle East"},
    {"asia", "Asia"},
    {"oceania", "Oceania"},
    {"africa", "Africa"},
}};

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
    tl::expected<ServerPick, std::string> find_launch_server(app::AppState&, uint64_t,
                                                             config::ServerPickMode,
                                                             const std::string&,
                                                             std::stop_token) override {
        return tl::unexpected(std::string(kServerPickUnavailable));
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

std::string server_region_label(std::string_view region) {
    for (const auto& [id, label] : kRegionLabels)
        if (id == region) return std::string(label);
    if (region.starts_with("city:")) {
        auto rest = region.substr(5);
        auto colon = rest.find(':');
        if (colon != std::string_view::npos) return std::string(rest.substr(colon + 1));
    }
    return std::string(region);
}

}  // namespace corvyn::session
