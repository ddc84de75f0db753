/*
 * Saves the customisation record and re-applies it to a Roblox version folder. save_mods_config
 * writes mods.json under config_mutex. Then, when Roblox isn't running and an install is found, it
 * calls reapply_customisations and refreshes the detection. reapply_customisations works on a copy
 * of the record and may rebuild a picture wheel left in the older layout. It then runs
 * apply_mods_to_build under ledger_mutex, saves the ledger again and stores the report under
 * report_mutex.
 */
#include "mods/customisations.h"

#include <mutex>
#include <system_error>

#include "core/logging.h"
#include "mods/file_helpers.h"
#include "mods/ledger.h"
#include "roblox/detect.h"

namespace corvyn::mods {

namespace {

namespace fs = std::filesystem;

const core::Logger customisations_log{"corvyn::state"};

// A picture wheel whose mods folder still holds the large background was made by the older
// layout (which kept a background for pictures too): make it again in the current one.
void rebuild_old_picture_wheel(ModsSlot& mods, const ModsConfig& settings) {
    const auto& wheel = settings.emote_wheel;
    // Only a wheel whose source is a picked file is rebuilt, and only when a rebuild callback is
    // set.
    if (!wheel || !wheel->source || !wheel->source->is_file() || !mods.rebuild_picture_wheel) return;
    const fs::path& mods_folder = mods.paths.mods;
    std::error_code ec;
    const fs::path old_background =
        join_relative_path(mods_folder, wheel_texture_relative_path("Large", "CircleBackground", ""));
    // The large CircleBackground file marks the older layout; when it isn't there, nothing is
    // rebuilt.
    if (!fs::is_regular_file(fs::status(old_background, ec))) return;
    auto picture = kept_source_path(mods_folder, "wheel");
    if (!picture) return;
    if (auto rebuilt = mods.rebuild_picture_wheel(mods_folder, *wheel, *picture))
        customisations_log.info("Rebuilt the picture emote wheel in the current layout");
    else
        customisations_log.warn("Couldn't rebuild the picture emote wheel: {}", rebuilt.error());
}

}  // namespace

tl::expected<bool, core::Problem> save_mods_config(ModsContext& ctx) {
    {
        std::lock_guard lock(ctx.mods.config_mutex);
        if (auto written = write_mods_config_json(ctx.mods.config, ctx.mods.paths.mods, ctx.mods.config_kept);
            !written)
            return tl::unexpected(core::io_problem("Couldn't save your customisations.", written.error()));
    }
    // False still means the save succeeded; the value only tells whether the change reached Roblox
    // now.
    if (ctx.roblox_running) return false;
    auto install = roblox::current_roblox_install(ctx.detection);
    if (!install) return false;
    (void)reapply_customisations(ctx.mods, install->dir);
    roblox::refresh_detection(ctx.roots, ctx.settings.snapshot().roblox.install_dir, ctx.detection, ctx.events);
    return true;
}

std::optional<ApplyReport> reapply_customisations(ModsSlot& mods, const fs::path& version_folder) {
    const ModsConfig settings = mods.copy_config();
    // A default record with an empty ledger gives nothing. A default record whose ledger still
    // lists files goes on to the apply.
    if (settings.is_default()) {
        std::lock_guard lock(mods.ledger_mutex);
        if (mods.ledger.files.empty()) return std::nullopt;
    }
    rebuild_old_picture_wheel(mods, settings);

    ApplyReport report;
    {
        std::lock_guard lock(mods.ledger_mutex);
        // The recorder lets the apply save the ledger while it works; it runs while the caller
        // already holds ledger_mutex.
        const LedgerRecorder record = [&mods](const ModLedger& ledger) {
            return save_mod_ledger(ledger, mods.paths.ledger, mods.ledger_kept);
        };
        report = apply_mods_to_build(settings, mods.paths, version_folder, file_name_or_unknown(version_folder),
                                     mods.ledger, record);
    }
    {
        std::lock_guard lock(mods.ledger_mutex);
        // The ledger is saved once more after the apply. A failure is only logged, and the report
        // is still returned.
        if (auto saved = save_mod_ledger(mods.ledger, mods.paths.ledger, mods.ledger_kept); !saved)
            customisations_log.warn("Couldn't save the mods ledger: {}", saved.error().text);
    }
    customisations_log.info("{}", apply_summary_line(report));
    {
        std::lock_guard lock(mods.report_mutex);
        mods.last_report = report;
    }
    return report;
}

}  // namespace corvyn::mods
