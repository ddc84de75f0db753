#pragma once

// Turns the numbers of a joined server (place, universe, address) into the game's name, creator
// and icon and the server's city, through the web look-ups and the caches, then brings the visit,
// the activity and the presence up to date when something was learned.

#include "playing/context.h"
#include "playing/state.h"

namespace corvyn::playing {

// Runs on the shared runtime for one copy of the session; never fails, only logs. At most one
// request of each kind, each only when its cache misses.
void resolve_joined_game(const PlayContext& ctx, GameSession session);

}  // namespace corvyn::playing
