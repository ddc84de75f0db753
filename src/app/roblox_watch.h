#pragma once

// Whether the Roblox player runs, and what happens when that changes: the poller thread, the
// running-state transition (announce, follow the player's log, close the play, the ended card,
// the launch status, the after-close check) and attaching the log follower.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>

namespace corvyn::session {
class Neighbours;
}
namespace corvyn::shell {
class Shell;
}

namespace corvyn::app {

struct AppState;

inline constexpr std::chrono::milliseconds kRobloxPollInterval{2500};

// The launch's report of what runs now (the started player, or nothing after a restart's
// force-quit). Raises the generation, so a poller sample taken before it is dropped.
void reconcile_roblox_running(AppState& state, shell::Shell* shell, std::span<const uint32_t> pids);

// The poller's report: dropped (false) when a launch reported after `generation` was read.
bool reconcile_roblox_sample(AppState& state, shell::Shell* shell, std::span<const uint32_t> pids,
                             uint64_t generation);

// Starts the "corvyn-activity" follower of the running player's log, telling the one before it
// to stop.
void attach_to_roblox(AppState& state, shell::Shell* shell);

// Body of "corvyn-roblox": a look every 2.5 seconds until quitting (or `stop`).
void run_roblox_watcher(AppState& state, shell::Shell* shell, std::stop_token stop);

// The neighbours the launch talks to, with the running-state transition and the game being
// played answered here; everything else goes to `rest`.
std::shared_ptr<session::Neighbours> playing_neighbours(AppState& state,
                                                       std::shared_ptr<session::Neighbours> rest);

}  // namespace corvyn::app
