#pragma once

// Making one Roblox version folder match the user's customisations: the wanted files are written
// where they differ, Roblox's own copy is kept before Corvyn first overwrites it, every written
// file is recorded in the mods ledger, and files no longer wanted are put back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mods/dds_encoder.h"
#include "mods/ledger.h"
#include "mods/mods_config.h"
#include "mods/wheel_textures.h"

namespace corvyn::mods {

struct ApplyReport {
    uint64_t written = 0;
    uint64_t unchanged = 0;
    uint64_t restored = 0;
    std::vector<std::string> cleaned;  // never added to
    std::vector<std::string> missing;
    std::vector<std::string> skipped_foreign;
    std::vector<std::string> errors;
    bool operator==(const ApplyReport&) const = default;
};

// The compact JSON of a report.
std::string serialize_apply_report(const ApplyReport& report);
// "Mods: {} written, ... {} errors".
std::string apply_summary_line(const ApplyReport& report);

// The emote wheel's texture layout and paths (kWheelSizes, kWheelSuffixes,
// wheel_texture_relative_path) are the wheel makers'; the sky's texture paths are the encoder's
// (sky_texture_relative_path).
inline constexpr const char* kSkySideNames[] = {"bk", "dn", "ft", "lf", "rt", "up"};

inline constexpr const char* kArrowCursorPath = "content\\textures\\Cursors\\KeyboardMouse\\ArrowCursor.png";
inline constexpr const char* kArrowFarCursorPath = "content\\textures\\Cursors\\KeyboardMouse\\ArrowFarCursor.png";
inline constexpr const char* kShiftLockCursorPath = "content\\textures\\MouseLockedCursor.png";
inline constexpr const char* kCustomFontPath = "content\\fonts\\CustomFont.ttf";
inline constexpr const char* kOuchSoundPath = "content\\sounds\\ouch.ogg";
inline constexpr const char* kOofSoundPath = "content\\sounds\\oof.ogg";
inline constexpr const char* kFontFamiliesFolder = "content\\fonts\\families";

// Rewrites every "assetId" string value of a font family file to the custom font; none when the
// text doesn't have the expected shape or the result isn't a family with faces that all use it.
std::optional<std::string> rewrite_font_family(std::string_view text);

// Saves the ledger where the next start reads it; the apply calls it before it writes into the
// version folder.
using LedgerRecorder = std::function<tl::expected<void, util::IoError>(const ModLedger&)>;

// Applies the settings to one version folder under the ledger (the caller holds its lock). The
// files about to be written are recorded through `record` first; when that fails none is written.
ApplyReport apply_mods_to_build(const ModsConfig& settings, const ModsPaths& paths,
                                const std::filesystem::path& version_folder, const std::string& build_name,
                                ModLedger& ledger, const LedgerRecorder& record);

}  // namespace corvyn::mods
