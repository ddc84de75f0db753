/*
 * Keeps flags applied across Roblox updates: a watcher of the Versions folder calls
 * reapply_after_roblox_update for each new version folder. The reapply step takes the mods work
 * lock and then the ownership lock, each in its own scope, and saves the ledger afterwards under
 * the ownership lock again. start_flags_keeper is the one switch that starts or drops the watcher
 * according to the settings.
 */
#include "app/flags_keeper.h"

#include <mutex>

#include "app/app_state.h"
#include "core/logging.h"
#include "flags/ledger.h"
#include "flags/reapply.h"
#include "mods/customisations.h"
#include "profiles/profile.h"
#include "roblox/detect.h"
#include "roblox/process.h"
#include "roblox/watch.h"

namespace corvyn::app {

namespace {

const core::Logger flags_keeper_log{"corvyn::state"};

}  // namespace

void save_ownership_ledger(AppState& state) {
    std::lock_guard lock(state.ownership.mutex);
    flags::save_ownership_ledger(state.ownership.ledger, state.folders.config, state.ownership.kept_file);
}

void reapply_after_roblox_update(AppState& state, const std::filesystem::path& version_folder) {
    {
        // Customisations are reapplied whatever the flag mode is, and their result is ignored.
        std::lock_guard work(state.mods.work);
        (void)mods::reapply_customisations(state.mods, version_folder);
    }

    if (state.settings->snapshot().roblox.flag_mode == config::FlagMode::Off) return;

    // Only the active profile's flags are copied out, inside the profile store's read.
    const flags::FlagMap active_flags =
        state.profiles.read([](const profiles::ProfileStore& store) {
            return profiles::active_profile(store).flags;
        });

    bool attempted = false;
    {
        std::lock_guard lock(state.ownership.mutex);
        attempted = flags::reapply_flags_to_version(active_flags, version_folder, state.ownership.ledger,
                                                    state.folders.backups / "roblox", *state.clock);
    }
    // When nothing was attempted, the ledger file and the detection stay as they were.
    if (!attempted) return;
    // Runs after the apply's lock is released, because the save takes that lock again.
    save_ownership_ledger(state);
    roblox::refresh_detection(state.roots, state.settings->snapshot().roblox.install_dir,
                              state.detection, state.events());
}

void start_flags_keeper(AppState& state) {
    const bool keep = state.settings->snapshot().roblox.flag_mode == config::FlagMode::KeepApplied;
    // Held for the whole start or stop, so two callers never start two keepers.
    std::lock_guard lock(state.flags_keeper_mutex);
    if (!keep) {
        state.flags_keeper.reset();
        return;
    }
    // A keeper that is already running is kept, so repeated calls in keepApplied mode start only
    // one.
    if (state.flags_keeper) return;

    roblox::VersionsWatchHooks hooks;
    // The hooks capture state by reference, so state must outlive the watcher.
    hooks.reapply = [&state](const std::filesystem::path& folder) {
        reapply_after_roblox_update(state, folder);
    };
    hooks.installer_running = [&state] { return roblox::is_installer_running(*state.processes); };
    auto started = roblox::start_versions_watcher(state.roots.local_app_data, std::move(hooks),
                                                  state.clock, state.threads);
    if (!started) {
        flags_keeper_log.warn("Couldn't watch for Roblox updates: {}", started.error());
        return;
    }
    flags_keeper_log.info("Watching for Roblox updates to keep flags applied");
    state.flags_keeper.emplace(std::move(*started));
}

}  // namespace corvyn::app
