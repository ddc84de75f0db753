#pragma once

// What the application state holds of the customisations. Each member group has its own lock;
// none is held while another is taken.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "mods/apply.h"
#include "mods/ledger.h"
#include "mods/mods_config.h"

namespace corvyn::mods {

// Rebuilds the prepared textures of a picture emote wheel from its kept picture (mods folder,
// wheel, picture path): nothing, or why not.
using PictureWheelRebuild = std::function<tl::expected<void, std::string>(
    const std::filesystem::path&, const WheelMod&, const std::filesystem::path&)>;

struct ModsSlot {
    ModsPaths paths;

    // The customisation record (the customisation lock).
    std::mutex config_mutex;
    ModsConfig config;
    std::optional<util::IoError> config_kept;  // a damaged mods.json still in place

    // The mods ledger.
    std::mutex ledger_mutex;
    ModLedger ledger;
    std::optional<util::IoError> ledger_kept;

    // The report of the last apply of this run.
    std::mutex report_mutex;
    std::optional<ApplyReport> last_report;

    // Roblox's default sky strip: (version hash, data URL).
    std::mutex sky_cache_mutex;
    std::optional<std::pair<std::string, std::string>> sky_cache;

    // Held by every customisation body while it runs, and by the launch and the flags keeper
    // around a re-apply, so prepared files never change under an apply.
    std::mutex work;

    // The picture wheel maker, when the program has one.
    PictureWheelRebuild rebuild_picture_wheel;

    ModsConfig copy_config() {
        std::lock_guard lock(config_mutex);
        return clone_mods_config(config);
    }
};

}  // namespace corvyn::mods
