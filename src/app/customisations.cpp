#include "app/customisations.h"

#include <system_error>

#include "app/app_state.h"
#include "core/logging.h"
#include "mods/file_helpers.h"
#include "mods/ledger.h"
#include "roblox/detect.h"

namespace corvyn::app {

namespace {

namespace fs = std::filesystem;

const core::Logger log{"corvyn::state"};

// A picture wheel whose mods folder still holds the large background was made by the older
// layout (which kept a background for pictures too): make it again in the current one.
void rebuild_old_picture_wheel(AppState& state, const mods::ModsConfig& settings) {
    const auto& wheel = settings.emote_wheel;
    if (!wheel || !wheel->source || !wheel->source->is_file() || !state.mods.rebuild_picture_wheel) return;
    const fs::path& mods_folder = state.mods.paths.mods;
    std::error_code ec;
    const fs::path old_background =
        mods::join_relative_path(mods_folder, mods::wheel_texture_relative_path("Large", "CircleBackground", ""));
    if (!fs::is_regular_file(fs::status(old_background, ec))) return;
    auto picture = mods::kept_source_path(mods_folder, "wheel");
    if (!picture) return;
    if (auto rebuilt = state.mods.rebuild_picture_wheel(mods_folder, *wheel, *picture))
        log.info("Rebuilt the picture emote wheel in the current layout");
    else
        log.warn("Couldn't rebuild the picture emote wheel: {}", rebuilt.error());
}

}  // namespace

tl::expected<bool, core::Problem> save_mods_config(AppState& state) {
    {
        std::lock_guard lock(state.mods.config_mutex);
        if (auto written = mods::write_mods_config_json(state.mods.config, state.mods.paths.mods,
                                                        state.mods.config_kept);
            !written)
            return tl::unexpected(core::io_problem("Couldn't save your customisations.", written.error()));
    }
    if (state.roblox_running) return false;
    auto install = roblox::current_roblox_install(state.detection);
    if (!install) return false;
    (void)reapply_customisations(state, install->dir);
    roblox::refresh_detection(state.roots, state.settings->snapshot().roblox.install_dir, state.detection,
                              state.events());
    return true;
}

std::optional<mods::ApplyReport> reapply_customisations(AppState& state, const fs::path& version_folder) {
    const mods::ModsConfig settings = state.mods.copy_config();
    if (settings.is_default()) {
        std::lock_guard lock(state.mods.ledger_mutex);
        if (state.mods.ledger.files.empty()) return std::nullopt;
    }
    rebuild_old_picture_wheel(state, settings);

    mods::ApplyReport report;
    {
        std::lock_guard lock(state.mods.ledger_mutex);
        const mods::LedgerRecorder record = [&state](const mods::ModLedger& ledger) {
            return mods::save_mod_ledger(ledger, state.mods.paths.ledger, state.mods.ledger_kept);
        };
        report = mods::apply_mods_to_build(settings, state.mods.paths, version_folder,
                                           mods::file_name_or_unknown(version_folder), state.mods.ledger, record);
    }
    {
        std::lock_guard lock(state.mods.ledger_mutex);
        if (auto saved = mods::save_mod_ledger(state.mods.ledger, state.mods.paths.ledger, state.mods.ledger_kept);
            !saved)
            log.warn("Couldn't save the mods ledger: {}", saved.error().text);
    }
    log.info("{}", mods::apply_summary_line(report));
    {
        std::lock_guard lock(state.mods.report_mutex);
        state.mods.last_report = report;
    }
    return report;
}

}  // namespace corvyn::app
