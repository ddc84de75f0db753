#pragma once

// The state-level steps around the ownership ledger: saving applied.json, the step that runs for
// each new Roblox version folder (the launch's versions watcher and the flags keeper call it), and
// the flags keeper, which runs that step for every new folder while roblox.flagMode is
// keepApplied.

#include <filesystem>

namespace corvyn::app {

struct AppState;

// Writes the state's ledger to applied.json in the config folder while holding the ledger's lock;
// a failure is logged ("Couldn't save the ownership ledger: {e}") and the ledger in memory stays.
void save_ownership_ledger(AppState& state);

// Re-applies the customisations to the new version folder, then, unless roblox.flagMode is off
// or the active profile has no flags, writes the active profile's flags into it under the ledger,
// saves the ledger and refreshes the install detection. Safe to call again on the same folder.
void reapply_after_roblox_update(AppState& state, const std::filesystem::path& version_folder);

// Brings the keeper in line with roblox.flagMode: keepApplied starts a watch of Roblox's Versions
// folder unless one runs already; any other mode drops a running one (its worker finishes the
// folder in hand and ends by itself). A start that fails is logged and leaves none running.
void start_flags_keeper(AppState& state);

}  // namespace corvyn::app
