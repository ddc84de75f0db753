#pragma once

// The one entry every way of starting Roblox goes through: one launch at a time, the status set
// to its first step, and the launch run on its own thread "corvyn-launch". A restart first ends
// the running players and waits until they are gone.

#include <tl/expected.hpp>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "core/problem.h"
#include "roblox/deeplink.h"
#include "session/launch_context.h"

namespace corvyn::shell {
class Shell;
}

namespace corvyn::session {

inline constexpr std::chrono::seconds kForceQuitLimit{8};
inline constexpr std::chrono::milliseconds kForceQuitPoll{100};
inline constexpr std::chrono::seconds kRestartPause{1};

// Refuses with launch.busy while a launch is preparing, starting or updating; otherwise sets the
// status to preparing ("Checking Roblox", or "Quitting Roblox" for a restart) and starts the
// launch thread. When that thread can't be started the status ends failed with the returned
// problem, so later launches aren't refused as busy. `shell` may be null (no window to step
// aside, no browser to open).
tl::expected<void, core::Problem> start_launch(const LaunchContext& ctx, shell::Shell* shell,
                                               roblox::LaunchTarget target, bool restart);

// A restart: the target named by `input` when it holds more than white space; else, with
// `rejoin`, the game being played (its public server by id), or the app when nothing is played;
// else the app.
tl::expected<void, core::Problem> restart_roblox(const LaunchContext& ctx, shell::Shell* shell,
                                                 std::optional<std::string> input, bool rejoin);

// The body of "corvyn-launch": the force-quit of a restart, the run, and on failure the warn log
// line, the failed last launch and the failed status.
void launch_thread(const LaunchContext& ctx, shell::Shell* shell,
                   const roblox::LaunchTarget& target, bool restart, std::stop_token stop);

core::Problem launch_busy_problem();
core::Problem wont_close_problem(std::string_view details);

}  // namespace corvyn::session
