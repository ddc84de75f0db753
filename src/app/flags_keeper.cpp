#include "app/flags_keeper.h"

#include <mutex>

#include "app/app_state.h"
#include "flags/ledger.h"
#include "flags/reapply.h"
#include "profiles/profile.h"
#include "roblox/detect.h"

namespace corvyn::app {

void save_ownership_ledger(AppState& state) {
    std::lock_guard lock(state.ownership_mutex);
    flags::save_ownership_ledger(state.ownership, state.folders.config, state.ownership_kept_file);
}

void reapply_after_roblox_update(AppState& state, const std::filesystem::path& version_folder) {
    // The customisations are re-applied here first once they exist; until then there is nothing
    // of theirs to write.

    if (state.settings->snapshot().roblox.flag_mode == config::FlagMode::Off) return;

    const flags::FlagMap active_flags =
        state.profiles.read([](const profiles::ProfileStore& store) {
            return profiles::active_profile(store).flags;
        });

    bool attempted = false;
    {
        std::lock_guard lock(state.ownership_mutex);
        attempted = flags::reapply_flags_to_version(active_flags, version_folder, state.ownership,
                                                    state.folders.backups / "roblox", *state.clock);
    }
    if (!attempted) return;
    save_ownership_ledger(state);
    roblox::refresh_detection(state.roots, state.settings->snapshot().roblox.install_dir,
                              state.detection, state.events());
}

}  // namespace corvyn::app
