#pragma once

// What the player-log follower's events change: the game session, the account id, the history's
// visits, the account and game look-ups, and the build warnings.

#include "roblox/activity.h"

namespace corvyn::app {
struct AppState;
}
namespace corvyn::shell {
class Shell;
}

namespace corvyn::playing {

// Applies one event on the follower's thread; never waits for the network.
void handle_log_event(app::AppState& state, shell::Shell* shell, roblox::LogEventKind kind,
                      const roblox::LogEvent& event);

}  // namespace corvyn::playing
