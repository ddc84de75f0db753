/*
 * Implements a test double for session::Neighbours. Setters store answers under mutex_, the
 * overrides hand them back, and calls are recorded either in lists that are read back as copies or
 * in atomic counters. find_launch_server returns the set answer at once; without one it blocks its
 * caller until the stop token is requested, so a test can check that a launch abandons a slow
 * search.
 */
#include "support/fake_neighbours.h"

#include <condition_variable>
#include <stdexcept>

namespace corvyn::testing {

void FakeNeighbours::reconcile_roblox_running(shell::Shell* shell, std::span<const uint32_t> pids) {
    {
        std::lock_guard lock(mutex_);
        reconciled_.emplace_back(pids.begin(), pids.end());
    }
    // The pids are recorded under the lock, but least_ is called after the lock is released, so
    // the forwarded call runs without mutex_ held.
    if (least_) least_->reconcile_roblox_running(shell, pids);
}

std::optional<session::NowPlayingServer> FakeNeighbours::now_playing() {
    std::lock_guard lock(mutex_);
    return playing_;
}

discord::PresencePlay FakeNeighbours::presence_play() {
    std::lock_guard lock(mutex_);
    return presence_play_;
}

void FakeNeighbours::set_presence_play(discord::PresencePlay play) {
    std::lock_guard lock(mutex_);
    presence_play_ = std::move(play);
}

std::string FakeNeighbours::region_label(std::string_view region) {
    return session::server_region_label(region);
}

tl::expected<session::ServerPick, std::string> FakeNeighbours::find_launch_server(
    uint64_t, config::ServerPickMode, const std::string&, std::stop_token stop) {
    // Counted before either branch, so both an answered search and a waiting search are counted.
    ++server_searches;
    {
        std::lock_guard lock(mutex_);
        if (server_answer_) return *server_answer_;
    }
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // The predicate is always false, so only a stop request through the token ends this wait.
    cv.wait(lock, stop, [] { return false; });
    // search_abandoned is true only when the wait ended on a stop request.
    search_abandoned = stop.stop_requested();
    return tl::unexpected(std::string("abandoned"));
}

std::optional<session::CustomisationReport> FakeNeighbours::reapply_customisations(
    const std::filesystem::path& version_folder) {
    std::lock_guard lock(mutex_);
    // The folder is recorded before the throw, so the failed call still shows in reapplied().
    reapplied_.push_back(version_folder);
    if (reapply_throws) throw std::runtime_error("the customisation ledger is damaged");
    return report_;
}

void FakeNeighbours::update_presence() {
    ++presence_updates;
    if (presence_throws) throw std::runtime_error("the presence record is damaged");
}

void FakeNeighbours::set_now_playing(std::optional<session::NowPlayingServer> playing) {
    std::lock_guard lock(mutex_);
    playing_ = std::move(playing);
}

void FakeNeighbours::set_server_answer(std::optional<tl::expected<session::ServerPick, std::string>> answer) {
    std::lock_guard lock(mutex_);
    server_answer_ = std::move(answer);
}

void FakeNeighbours::set_report(std::optional<session::CustomisationReport> report) {
    std::lock_guard lock(mutex_);
    report_ = std::move(report);
}

std::vector<std::vector<uint32_t>> FakeNeighbours::reconciled() const {
    std::lock_guard lock(mutex_);
    return reconciled_;
}

std::vector<std::filesystem::path> FakeNeighbours::reapplied() const {
    std::lock_guard lock(mutex_);
    return reapplied_;
}

}  // namespace corvyn::testing
