/*
 * Runs the executable's two one-shot modes, font import and uninstall cleanup. Both resolve
 * folders from ModeDeps (test overrides, else the running executable and system processes) and
 * start logging in the logs folder before working on files directly. Font import refuses while
 * another copy of the executable runs, turns the source into a launcher's font or a font path, and
 * writes it into the mods config. Cleanup removes the flags files that were written, restores
 * customised Roblox files from the mods ledger, deletes kept Roblox versions, and puts back the
 * saved frame-rate cap when no player runs. Each cleanup step logs its failure and carries on.
 */
#include "app/modes.h"

#include <cstdio>
#include <system_error>

#include "app/app_state.h"
#include "app/folders.h"
#include "config/set_aside.h"
#include "config/settings_load.h"
#include "core/logging.h"
#include "flags/cleanup.h"
#include "flags/ledger.h"
#include "mods/customize.h"
#include "mods/file_helpers.h"
#include "mods/ledger.h"
#include "mods/mods_config.h"
#include "roblox/gbs.h"
#include "roblox/process.h"
#include "util/fs.h"

namespace corvyn::app {

namespace {

namespace fs = std::filesystem;

// Each logger carries its own category name, so import lines and cleanup lines can be told apart
// in the log.
const core::Logger font_log{"corvyn::customize"};
const core::Logger cleanup_log{"corvyn::cleanup"};

// An executable path given in deps wins over the running program's path. A failure to find the
// path becomes the IoError result.
tl::expected<AppFolders, util::IoError> folders_for(const ModeDeps& deps) {
    auto executable = deps.executable ? tl::expected<fs::path, util::IoError>(*deps.executable)
                                      : platform::executable_path();
    if (!executable) return tl::unexpected(executable.error());
    return resolve_folders(deps.env, *executable);
}

std::shared_ptr<platform::Processes> processes_of(const ModeDeps& deps) {
    // The processes in deps are used if given, so tests can supply a fake list; otherwise the
    // system's processes are used.
    return deps.processes ? deps.processes : std::shared_ptr(platform::make_system_processes());
}

// Prints to stderr and logs a warning, flushing both because the process exits right after. It
// returns 1 so callers can write `return fail_font_import(...)`.
int fail_font_import(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    font_log.warn("Font import: {}", text);
    core::flush_log_sink();
    return 1;
}

}  // namespace

int run_font_import_mode(const std::optional<std::string>& source, const ModeDeps& deps) {
    auto folders = folders_for(deps);
    // This failure comes before logging is set up, so nothing is printed or logged.
    if (!folders) return 1;
    core::init_logging(folders->logs, core::LogLevel::Info);
    if (!source) return fail_font_import(std::string(kFontImportUsage));

    auto executable = deps.executable ? tl::expected<fs::path, util::IoError>(*deps.executable)
                                      : platform::executable_path();
    auto processes = processes_of(deps);
    // If the process list or the executable path is unavailable, the running-copy check is skipped
    // and the import goes ahead.
    if (auto list = roblox::list_processes(*processes); list && executable) {
        const std::string own = executable->filename().string();
        size_t copies = 0;
        for (const auto& entry : roblox::processes_named(*list, own)) {
            (void)entry;
            ++copies;
        }
        // This import process is itself one match, so more than one means another copy runs. For
        // example, Corvyn open plus this import gives 2.
        if (copies > 1) return fail_font_import("Close Corvyn first, then try again.");
    }

    // Another launcher's font by its name, else the source is a font file's path.
    const fs::path local = roblox_local_app_data(deps.env).value_or(fs::path());
    fs::path font;
    std::string label;
    // A launcher name such as Fishstrap yields the label "Fishstrap's font"; a file path takes its
    // label from the path.
    if (auto launcher_font = mods::find_launcher_font(local, *source)) {
        font = std::move(*launcher_font);
        label = *source + "'s font";
    } else {
        font = fs::path(*source);
        label = mods::font_label_from_path(font);
    }

    const mods::ModsPaths mod_paths = mods::mods_paths(folders->config, folders->cache);
    // keep_file is passed on to the write below, which receives it together with the loaded
    // config.
    mods::LoadedModsConfig loaded = mods::load_mods_config(mod_paths.mods, *util::system_clock());
    if (auto set = mods::set_custom_font(mod_paths.mods, loaded.config, font, label); !set)
        return fail_font_import(set.error());
    if (auto written = mods::write_mods_config_json(loaded.config, mod_paths.mods, loaded.keep_file); !written)
        return fail_font_import(written.error().text);
    font_log.info("Font set to {}; it's applied the next time Corvyn starts Roblox", label);
    core::flush_log_sink();
    return 0;
}

int run_cleanup_mode(const ModeDeps& deps) {
    auto folders = folders_for(deps);
    // The mode's exit code is 0 here too, even when the folders cannot be resolved.
    if (!folders) return 0;
    core::init_logging(folders->logs, core::LogLevel::Info);
    cleanup_log.info("Uninstall cleanup started");

    const fs::path ledger_file = folders->config / flags::kLedgerFileName;
    // summary reports how many flags files were removed and how many were kept because Corvyn did
    // not write them.
    auto loaded = flags::load_ownership_ledger(ledger_file, *util::system_clock());
    const flags::CleanupSummary summary =
        flags::remove_written_flags(loaded.ledger, false, folders->backups / "roblox");
    // A damaged ledger that couldn't be moved aside is never written over.
    if (!loaded.keep_file) (void)flags::write_ownership_ledger(loaded.ledger, ledger_file);
    cleanup_log.info("Removed {} flags file(s), left {} not written by Corvyn", summary.removed,
                     summary.kept_foreign);

    const mods::ModsPaths mod_paths = mods::mods_paths(folders->config, folders->cache);
    // A damaged ledger is left as it is: it may be the only record of which files are Corvyn's.
    size_t restored = 0;
    // Three cases are handled. A read error becomes an error with its text, a missing file becomes
    // an empty ledger, and any text is parsed.
    auto mod_ledger_text = config::read_store_file(mod_paths.ledger, mods::kModLedgerLimit);
    auto mod_ledger = mod_ledger_text ? (*mod_ledger_text ? mods::parse_mod_ledger(**mod_ledger_text)
                                                          : tl::expected<mods::ModLedger, std::string>(mods::ModLedger{}))
                                      : tl::unexpected(mod_ledger_text.error().text);
    if (mod_ledger) {
        // Interrupted writes are settled before any restore reads the entries.
        mods::settle_interrupted_writes(*mod_ledger);
        std::vector<std::string> mod_keys;
        // The keys are gathered first, so the loop does not walk the map while each restore is
        // handed the whole ledger.
        for (const auto& [key, entry] : mod_ledger->files) mod_keys.push_back(key);
        for (const auto& key : mod_keys)
            if (mods::restore_ledger_entry(key, *mod_ledger, mod_paths.originals).kind == mods::RestoreOutcome::Kind::Done)
                ++restored;
        (void)mods::save_mod_ledger(*mod_ledger, mod_paths.ledger);
    } else {
        cleanup_log.warn("Couldn't read the mods ledger, so it was left as it is: {}", mod_ledger.error());
    }
    cleanup_log.info("Restored {} customised Roblox file(s)", restored);

    const fs::path versions = folders->cache / "roblox-versions";
    std::error_code ec;
    // symlink_status does not follow links, so only a real directory is removed, never a link's
    // target.
    if (fs::is_directory(fs::symlink_status(versions, ec))) {
        if (auto removed = util::remove_dir_all_owned(versions); removed)
            cleanup_log.info("Removed the older Roblox versions Corvyn kept");
        else
            cleanup_log.warn("Couldn't remove the older Roblox versions: {}", removed.error().text);
    }

    const config::LoadedSettings settings =
        config::load_settings(config::settings_file_path(folders->config));
    auto local = roblox_local_app_data(deps.env);
    // This step runs only when settings recorded the cap from before Corvyn changed it and the
    // local app-data folder is known.
    if (settings.settings.original_fps_cap && local) {
        auto processes = processes_of(deps);
        // While any Roblox player runs, the cap is left unchanged and nothing is logged.
        if (roblox::roblox_player_pids(*processes).empty()) {
            const int32_t cap = *settings.settings.original_fps_cap;
            if (auto set = roblox::set_framerate_cap(*local / "Roblox", cap); set)
                cleanup_log.info("Restored Roblox's frame-rate cap to {}", cap);
            else
                cleanup_log.warn("Couldn't restore the frame-rate cap: {}",
                                 roblox::display_gbs_error(set.error()));
        }
    }
    core::flush_log_sink();
    return 0;
}

}  // namespace corvyn::app
