#pragma once

// What the player-log follower's play events change: the game session, the account id, the
// history's visits, and the account and game look-ups. The build warnings of the log are not
// play events; the follower's owner handles them.

#include "playing/context.h"
#include "roblox/activity.h"

namespace corvyn::playing {

// Applies one play event on the follower's thread; never waits for the network. Ignores the
// build warnings (BlankApp, Refused).
void handle_log_event(const PlayContext& ctx, roblox::LogEventKind kind, const roblox::LogEvent& event);

}  // namespace corvyn::playing
