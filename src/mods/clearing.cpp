/*
 * Clears a user's customisations. clear_customisation checks the kind, resets its record in the
 * mods config under config_mutex, deletes that kind's generated files from the mods folder, then
 * saves and returns the described state. customize_custom_files sets the custom files flag the
 * same way, after making sure its folder exists. Both hold ctx.mods.work for the whole operation.
 */
#include "mods/clearing.h"

#include <mutex>
#include <system_error>

#include "mods/apply.h"
#include "mods/custom_files.h"
#include "mods/customize.h"
#include "mods/ledger.h"
#include "util/fs.h"

namespace corvyn::mods {

namespace {

namespace fs = std::filesystem;

// The order in which "all" removes each kind's files.
constexpr std::string_view kClearOrder[] = {"cursor", "emoteWheel", "font", "deathSound", "sky"};

// Accepts the five kinds above plus customFiles and all; anything else is rejected before the
// config is touched.
bool is_known_kind(std::string_view kind) {
    for (std::string_view known : kClearOrder)
        if (kind == known) return true;
    return kind == "customFiles" || kind == "all";
}

void clear_record(ModsConfig& config, std::string_view kind) {
    if (kind == "cursor") config.cursor.reset();
    if (kind == "emoteWheel") config.emote_wheel.reset();
    if (kind == "font") config.font.reset();
    if (kind == "deathSound") config.death_sound.reset();
    if (kind == "sky") config.sky.reset();
    if (kind == "customFiles") config.custom_files = false;
    // "all" replaces the whole config with defaults, including custom_files.
    if (kind == "all") config = ModsConfig{};
}

}  // namespace

void remove_customisation_files(const fs::path& mods_folder, std::string_view kind) {
    // Removal failures are discarded, so a file that is already gone is not an error. customFiles
    // and all match no branch here.
    auto remove = [&](const std::string& rel) { (void)util::remove_file(join_relative_path(mods_folder, rel)); };
    if (kind == "sky") {
        (void)util::remove_file(mods_folder / "previews" / "sky.png");
        for (const char* side : kSkySideNames) remove(sky_texture_relative_path(side));
    } else if (kind == "cursor") {
        remove(kArrowCursorPath);
        remove(kArrowFarCursorPath);
    } else if (kind == "font") {
        remove(kCustomFontPath);
    } else if (kind == "deathSound") {
        remove(kOuchSoundPath);
        remove(kOofSoundPath);
    } else if (kind == "emoteWheel") {
        (void)util::remove_dir_all_owned(join_relative_path(mods_folder, kWheelTextureFolder));
    }
}

tl::expected<ModsState, core::Problem> clear_customisation(ModsContext& ctx, std::string_view kind) {
    // Taken before the kind check and held through the save.
    std::lock_guard work(ctx.mods.work);
    if (!is_known_kind(kind))
        return tl::unexpected(core::invalid_input_problem("Unknown customisation.", "This is a bug in Corvyn."));
    {
        // Only the config change is under config_mutex; file removal and the save run outside it
        // but still inside work.
        std::lock_guard lock(ctx.mods.config_mutex);
        clear_record(ctx.mods.config, kind);
    }
    if (kind == "all") {
        for (std::string_view each : kClearOrder) remove_customisation_files(ctx.mods.paths.mods, each);
    } else {
        remove_customisation_files(ctx.mods.paths.mods, kind);
    }
    return save_and_describe(ctx);
}

tl::expected<ModsState, core::Problem> customize_custom_files(ModsContext& ctx, bool enabled) {
    std::lock_guard work(ctx.mods.work);
    std::error_code ignored;
    // A failure to create the folder is ignored, and the setting is still saved.
    fs::create_directories(custom_files_folder(ctx.mods.paths.mods), ignored);
    {
        std::lock_guard lock(ctx.mods.config_mutex);
        ctx.mods.config.custom_files = enabled;
    }
    return save_and_describe(ctx);
}

}  // namespace corvyn::mods
