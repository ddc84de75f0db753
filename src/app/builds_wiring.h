#pragma once

// The application state's side of the Roblox build installs, the older-builds list and the
// pruning of unpinned builds: which of its members each of them works with.

#include "roblox/build_install.h"
#include "roblox/build_list.h"
#include "roblox/builds.h"

namespace corvyn::app {

struct AppState;

// Pruning that spares the pinned build and, while an install works, that install's folders.
roblox::PruneContext prune_context(AppState& state);
// An install on the build thread: its client limits, the state it reports to and the pin.
roblox::BuildInstall build_install(AppState& state);
roblox::BuildsListSources builds_list_sources(AppState& state);

}  // namespace corvyn::app
