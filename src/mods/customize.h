#pragma once

// The bodies of the cursor, emote wheel, font, launcher font and death sound commands. Each holds
// the mods work lock while it runs, changes the record only once its files are made, saves and
// re-applies, and answers with the status record.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/problem.h"
#include "mods/mods_config.h"
#include "mods/mods_state.h"

namespace corvyn::mods {

// Saves the record and re-applies it; the status record, told whether it reached Roblox now.
tl::expected<ModsState, core::Problem> save_and_describe(ModsContext& ctx);

struct CursorRequest {
    std::optional<std::string> preset;
    std::optional<std::filesystem::path> path;
    std::optional<std::uint8_t> scale;
    std::optional<std::string> color;
    std::optional<bool> shift_lock;
    std::optional<bool> reuse;
};

struct WheelRequest {
    std::optional<std::string> preset;
    std::optional<std::filesystem::path> path;
    std::optional<std::string> accent;
    std::optional<std::uint8_t> dim;
    std::optional<bool> dividers;
    std::optional<bool> reuse;
};

tl::expected<ModsState, core::Problem> customize_cursor(ModsContext& ctx, const CursorRequest& request);
tl::expected<ModsState, core::Problem> customize_wheel(ModsContext& ctx, const WheelRequest& request);

// Font and sound files: size limits and what their first bytes must be.
inline constexpr std::uint64_t kMaxFontBytes = 31'457'280;
inline constexpr std::uint64_t kMaxSoundBytes = 10'485'760;

// Checks a font file and keeps its copy as content\fonts\CustomFont.ttf in the mods folder;
// the reason text when it can't be used.
tl::expected<void, std::string> customize_font(const std::filesystem::path& mods_folder,
                                               const std::filesystem::path& font);

// customize_font, then the record's font becomes `label`. Takes no lock, saves nothing.
tl::expected<void, std::string> set_custom_font(const std::filesystem::path& mods_folder, ModsConfig& config,
                                                const std::filesystem::path& font, std::string label);

// mods_set_font: a picked font file.
tl::expected<ModsState, core::Problem> customize_font_file(ModsContext& ctx, const std::filesystem::path& font);
// mods_use_launcher_font: another launcher's font ("Fishstrap" or "Bloxstrap").
tl::expected<ModsState, core::Problem> customize_launcher_font(ModsContext& ctx, std::string_view launcher);
// mods_set_sound: an Ogg or MP3 file kept as both of Roblox's death sounds.
tl::expected<ModsState, core::Problem> customize_death_sound(ModsContext& ctx, const std::filesystem::path& sound);

}  // namespace corvyn::mods
