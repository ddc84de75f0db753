#pragma once

// Profiles: named launch settings (Fast Flags, frame-rate limit, process priority, processor
// affinity), five of them built in from fixed presets, and their JSON forms, which are the same
// for profiles.json, backup bundles, replies, the start-up payload and profiles://changed.

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flags/flag_map.h"
#include "util/json.h"
#include "util/time.h"

namespace corvyn::json {
class Writer;
}

namespace corvyn::profiles {

enum class PresetKind { Competitive, Balanced, Quality, Potato, Custom };
inline constexpr std::array<PresetKind, 5> kPresetKinds{
    PresetKind::Competitive, PresetKind::Balanced, PresetKind::Quality, PresetKind::Potato,
    PresetKind::Custom};

enum class ProcessPriority { Normal, AboveNormal, High };

// A frame-rate limit; only Fixed carries a value.
struct FpsCap {
    enum class Mode { RobloxDefault, MatchDisplay, Fixed, Unlimited };
    Mode mode = Mode::RobloxDefault;
    int32_t value = 0;

    static FpsCap roblox_default() { return {Mode::RobloxDefault, 0}; }
    static FpsCap match_display() { return {Mode::MatchDisplay, 0}; }
    static FpsCap fixed(int32_t fps) { return {Mode::Fixed, fps}; }
    static FpsCap unlimited() { return {Mode::Unlimited, 0}; }
    bool operator==(const FpsCap& other) const {
        return mode == other.mode && (mode != Mode::Fixed || value == other.value);
    }
};

struct Profile {
    std::string id;
    std::string name;
    std::string description;
    std::optional<PresetKind> builtin;  // set exactly on built-in profiles
    flags::FlagMap flags;
    std::optional<FpsCap> fps_cap;
    ProcessPriority priority = ProcessPriority::Normal;
    std::optional<uint64_t> affinity;  // bit n = logical processor n
    util::SysTime created_at;
    util::SysTime updated_at;
    bool operator==(const Profile&) const = default;
};

struct ProfileStore {
    std::string active;
    std::string default_id;  // "default" in JSON
    std::vector<Profile> profiles;
    bool operator==(const ProfileStore&) const = default;
};

std::string_view preset_kind_word(PresetKind kind);
std::string_view priority_word(ProcessPriority priority);
std::string_view fps_cap_mode_word(FpsCap::Mode mode);
// "RobloxDefault", "MatchDisplay", "Unlimited", "Fixed(60)" (diagnostics report).
std::string fps_cap_text(const FpsCap& cap);

// A new profile holding the preset of `kind`, created and updated at `now`.
Profile builtin_profile(PresetKind kind, util::SysTime now);

// The first profile with exactly this id, or null.
const Profile* find_profile(const std::vector<Profile>& profiles, std::string_view id);
Profile* find_profile(std::vector<Profile>& profiles, std::string_view id);

// Where `default` goes when it names no profile: "balanced" while a profile has that id, else the
// built-in balanced profile (a hand-edited file may have given it another id), else the first
// profile. Empty only for an empty list.
std::string fallback_default_id(const std::vector<Profile>& profiles);

// The active profile, else the first one. The repair keeps the list non-empty; should it ever be
// empty, the error is logged and a custom preset stands in rather than ending the process.
const Profile& active_profile(const ProfileStore& store);

// ---- JSON -----------------------------------------------------------------------------------

void write_fps_cap(json::Writer& writer, const std::optional<FpsCap>& cap);
void write_profile(json::Writer& writer, const Profile& profile);
void write_profile_store(json::Writer& writer, const ProfileStore& store);
std::string profile_json_compact(const Profile& profile);
std::string profile_store_json_compact(const ProfileStore& store);
// profiles.json: two spaces of indentation, no line end after the closing brace.
std::string profile_store_json_pretty(const ProfileStore& store);

tl::expected<std::optional<FpsCap>, json::Error> read_fps_cap_value(const json::Value& value);
tl::expected<ProcessPriority, json::Error> read_priority_value(const json::Value& value);
tl::expected<PresetKind, json::Error> read_preset_kind_value(const json::Value& value);
tl::expected<Profile, json::Error> read_profile_value(const json::Value& value);
tl::expected<ProfileStore, json::Error> read_profile_store_value(const json::Value& value);
// A whole document (profiles.json): UTF-8, white space only around the value.
tl::expected<ProfileStore, json::Error> read_profile_store_document(std::string_view text);

}  // namespace corvyn::profiles
