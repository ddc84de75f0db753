#pragma once

// A `Neighbours` for launch tests: the least behaviour by default, with the answers a test sets
// (what is being played, a server pick or a slow search, a customisation report, a call that
// throws) and a count of every call. Roblox's running state goes on to `least` when given.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/neighbours.h"

namespace corvyn::testing {

class FakeNeighbours final : public session::Neighbours {
public:
    explicit FakeNeighbours(std::shared_ptr<session::Neighbours> least = nullptr)
        : least_(std::move(least)) {}

    void reconcile_roblox_running(shell::Shell* shell, std::span<const uint32_t> pids) override;
    void update_presence() override;
    std::optional<session::NowPlayingServer> now_playing() override;
    discord::PresencePlay presence_play() override;
    std::string region_label(std::string_view region) override;
    // The set answer; without one the search waits until it is abandoned.
    tl::expected<session::ServerPick, std::string> find_launch_server(
        uint64_t place_id, config::ServerPickMode mode, const std::string& region,
        std::stop_token stop) override;
    std::optional<session::CustomisationReport> reapply_customisations(
        const std::filesystem::path& version_folder) override;
    bool customisations_set() override { return customised.load(); }
    void rebuild_tray_menu(shell::Shell*) override { ++tray_rebuilds; }

    // What the test sets.
    void set_now_playing(std::optional<session::NowPlayingServer> playing);
    void set_presence_play(discord::PresencePlay play);
    void set_server_answer(std::optional<tl::expected<session::ServerPick, std::string>> answer);
    void set_report(std::optional<session::CustomisationReport> report);
    std::atomic<bool> customised{false};
    // Makes that call throw, as a fault deep inside a neighbour would.
    std::atomic<bool> reapply_throws{false};
    std::atomic<bool> presence_throws{false};

    // What happened.
    std::vector<std::vector<uint32_t>> reconciled() const;
    std::vector<std::filesystem::path> reapplied() const;
    std::atomic<int> presence_updates{0};
    std::atomic<int> tray_rebuilds{0};
    std::atomic<int> server_searches{0};
    std::atomic<bool> search_abandoned{false};

private:
    std::shared_ptr<session::Neighbours> least_;
    mutable std::mutex mutex_;
    std::optional<session::NowPlayingServer> playing_;
    discord::PresencePlay presence_play_;
    std::optional<tl::expected<session::ServerPick, std::string>> server_answer_;
    std::optional<session::CustomisationReport> report_;
    std::vector<std::vector<uint32_t>> reconciled_;
    std::vector<std::filesystem::path> reapplied_;
};

}  // namespace corvyn::testing
