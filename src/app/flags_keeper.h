#pragma once

// The state-level steps around the ownership ledger: saving applied.json, and the step that runs
// for each new Roblox version folder (the launch's versions watcher and the flags keeper call it).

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

}  // namespace corvyn::app
