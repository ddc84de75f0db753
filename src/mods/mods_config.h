#pragma once

// The user's customisations: one record, kept as mods.json in the mods folder, and the three
// paths of the customisation subsystem.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/io_error.h"
#include "util/time.h"

namespace corvyn::mods {

// Where a customisation comes from: a built-in style (`preset`, id) or a picked file (name).
struct ModSource {
    enum class Kind { Preset, File };
    Kind kind = Kind::Preset;
    std::string value;  // the preset id, or the picked file's display name
    bool operator==(const ModSource&) const = default;
    bool is_file() const { return kind == Kind::File; }
};

struct CursorMod {
    ModSource source;
    uint8_t scale = 100;
    std::optional<std::string> color;
    bool shift_lock = true;
    bool operator==(const CursorMod&) const = default;
};

struct WheelLook {
    uint8_t dim = 30;
    bool dividers = true;
    bool operator==(const WheelLook&) const = default;
};

struct WheelMod {
    std::optional<ModSource> source;
    std::optional<std::string> accent;
    WheelLook look;
    bool operator==(const WheelMod&) const = default;
};

struct FileMod {
    std::string name;
    bool operator==(const FileMod&) const = default;
};

enum class SkyLayout { Panorama, Faces };

struct SkyMod {
    ModSource source;
    SkyLayout layout = SkyLayout::Panorama;
    bool operator==(const SkyMod&) const = default;
};

struct ModsConfig {
    std::optional<CursorMod> cursor;
    std::optional<WheelMod> emote_wheel;
    std::optional<FileMod> font;
    std::optional<FileMod> death_sound;
    std::optional<SkyMod> sky;
    bool custom_files = false;
    bool operator==(const ModsConfig&) const = default;
    // Nothing is customised.
    bool is_default() const { return *this == ModsConfig{}; }
};

// The three paths, fixed at start.
struct ModsPaths {
    std::filesystem::path mods;       // config folder + "mods"
    std::filesystem::path originals;  // cache folder + "originals"
    std::filesystem::path ledger;     // config folder + "mods-applied.json"
};

inline constexpr const char* kModsConfigFileName = "mods.json";
inline constexpr const char* kModLedgerFileName = "mods-applied.json";
// A larger mods.json is unreadable.
inline constexpr uint64_t kModsConfigLimit = 4u << 20;

ModsPaths mods_paths(const std::filesystem::path& config_folder,
                     const std::filesystem::path& cache_folder);

// Reads the record from mods.json text; the reader's error when it isn't one.
tl::expected<ModsConfig, std::string> parse_mods_config(std::string_view text);

// The pretty JSON of mods.json: every member, in order, absent records as null.
std::string serialize_mods_config(const ModsConfig& config);
// The same record, compact, for status replies.
std::string serialize_mods_config_compact(const ModsConfig& config);

struct LoadedModsConfig {
    ModsConfig config;
    // A damaged mods.json that couldn't be moved aside: why. It is never written over this run.
    std::optional<util::IoError> keep_file;
    // For the user, when a damaged file was moved aside.
    std::optional<std::string> notice;
};

// Reads mods.json at start. Never fails: a missing file gives the default record silently; one
// that exists but can't be read or isn't a record is set aside with a warning and a notice.
LoadedModsConfig load_mods_config(const std::filesystem::path& mods_folder, const util::Clock& clock);

// Writes mods.json into the mods folder (created when missing), unless `kept` says a damaged
// mods.json is still in place.
tl::expected<void, util::IoError> write_mods_config_json(
    const ModsConfig& config, const std::filesystem::path& mods_folder,
    const std::optional<util::IoError>& kept = std::nullopt);

inline ModsConfig clone_mods_config(const ModsConfig& config) { return config; }

}  // namespace corvyn::mods
