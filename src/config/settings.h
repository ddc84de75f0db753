#pragma once

// The one record of user settings, its defaults, and the sanitising that brings every record
// read from outside into the ranges the rest of the program relies on. How a JSON value becomes
// a record is config/settings_read.h; how a record is written, config/settings_json.h.

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/logging.h"
#include "util/json.h"
#include "util/time.h"

namespace corvyn::config {

// ---- Enumerations (held as their index, exchanged as their names) ----------------------------

enum class CloseBehavior : uint8_t { Tray, Quit };
enum class AfterLaunch : uint8_t { Stay, Minimize, Tray, Hidden };
enum class WhenRobloxCloses : uint8_t { Show, Stay, Quit };
enum class Theme : uint8_t { System, Dark, Light };
enum class Transparency : uint8_t { Full, Reduced, Off };
enum class Motion : uint8_t { System, Full, Reduced, Off };
enum class Density : uint8_t { Comfortable, Compact };
enum class FlagMode : uint8_t { ApplyOnLaunch, KeepApplied, Off };
enum class ServerPickMode : uint8_t { Off, LowestPing, Region };
enum class UpdateChannel : uint8_t { Stable, Beta };

// The JSON names of an enumeration, in index order, and the name its reader reports.
template <typename E>
struct EnumNames;

#define CORVYN_ENUM_NAMES(Type, ...)                                                        \
    template <>                                                                             \
    struct EnumNames<Type> {                                                                \
        static constexpr std::string_view type_name = #Type;                                \
        static constexpr std::array names = std::to_array<std::string_view>({__VA_ARGS__}); \
    }

CORVYN_ENUM_NAMES(CloseBehavior, "tray", "quit");
CORVYN_ENUM_NAMES(AfterLaunch, "stay", "minimize", "tray", "hidden");
CORVYN_ENUM_NAMES(WhenRobloxCloses, "show", "stay", "quit");
CORVYN_ENUM_NAMES(Theme, "system", "dark", "light");
CORVYN_ENUM_NAMES(Transparency, "full", "reduced", "off");
CORVYN_ENUM_NAMES(Motion, "system", "full", "reduced", "off");
CORVYN_ENUM_NAMES(Density, "comfortable", "compact");
CORVYN_ENUM_NAMES(FlagMode, "applyOnLaunch", "keepApplied", "off");
CORVYN_ENUM_NAMES(ServerPickMode, "off", "lowestPing", "region");
CORVYN_ENUM_NAMES(UpdateChannel, "stable", "beta");

#undef CORVYN_ENUM_NAMES

template <typename E>
constexpr std::string_view enum_text(E value) {
    return EnumNames<E>::names[static_cast<size_t>(value)];
}

// The value of a name (exact case), or none.
template <typename E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
    const auto& names = EnumNames<E>::names;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// ---- The record -------------------------------------------------------------------------------
//
// Default member values are the record defaults, so `Settings{}` equals `Settings::defaults()`.

struct General {
    bool start_with_windows = false;
    bool start_minimized = true;
    bool minimize_to_tray = false;
    CloseBehavior close_behavior = CloseBehavior::Tray;
    bool launch_roblox_on_start = false;
    AfterLaunch after_launch = AfterLaunch::Minimize;
    WhenRobloxCloses when_roblox_closes = WhenRobloxCloses::Show;
    bool tray_hint_shown = false;
    bool operator==(const General&) const = default;
};

struct Appearance {
    Theme theme = Theme::Dark;
    Transparency transparency = Transparency::Full;
    Motion motion = Motion::System;
    Density density = Density::Comfortable;
    uint16_t scale = 100;
    std::optional<std::string> background;
    uint8_t background_dim = 55;
    uint8_t background_blur = 12;
    bool operator==(const Appearance&) const = default;
};

struct Performance {
    bool monitoring = true;
    uint32_t sample_ms = 1000;
    bool fps_counter = true;
    bool operator==(const Performance&) const = default;
};

struct RobloxSettings {
    std::optional<std::filesystem::path> install_dir;
    std::optional<std::string> pinned_build;
    FlagMode flag_mode = FlagMode::ApplyOnLaunch;
    bool apply_fps_cap = true;
    bool verify_after_launch = true;
    bool check_roblox_updates = true;
    bool operator==(const RobloxSettings&) const = default;
};

struct DiscordSettings {
    bool rich_presence = false;
    bool show_profile = true;
    bool show_roblox_status = true;
    bool show_game = true;
    bool show_play_time = true;
    bool join_button = false;
    bool profile_button = false;
    bool operator==(const DiscordSettings&) const = default;

    // The default for keys missing inside a present discord object: showGame is off there.
    static DiscordSettings section_default();
};

struct ServerSettings {
    ServerPickMode pick = ServerPickMode::Off;
    std::string region = "us-east";
    bool operator==(const ServerSettings&) const = default;
};

struct GamesSettings {
    bool history = true;
    bool locate_servers = false;
    std::map<std::string, std::string> profiles;  // game key -> profile id, byte order
    bool operator==(const GamesSettings&) const = default;
};

// The member values are the neutral look, which a key missing from a present params object takes.
struct ShaderParams {
    float exposure = 0;
    float contrast = 1;
    float saturation = 1;
    float vibrance = 0;
    float temperature = 0;
    float tint = 0;
    float sharpen = 0;
    float vignette = 0;
    float bloom = 0;
    float tonemap = 0;
    bool operator==(const ShaderParams&) const = default;
};

struct ShaderLook {
    std::string_view id;
    std::string_view label;
    ShaderParams params;
};

// The seven built-in looks, in listing order.
inline constexpr std::array<ShaderLook, 7> kShaderLooks = {{
    {"vivid", "Vivid", {0.0f, 1.08f, 1.12f, 0.35f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f}},
    {"cinematic", "Cinematic", {0.0f, 1.12f, 0.92f, 0.0f, 0.12f, 0.04f, 0.0f, 0.35f, 0.15f, 0.7f}},
    {"crisp", "Crisp", {0.0f, 1.05f, 1.0f, 0.15f, 0.0f, 0.0f, 0.6f, 0.0f, 0.0f, 0.0f}},
    {"warm", "Golden hour", {0.05f, 1.0f, 1.08f, 0.0f, 0.45f, 0.0f, 0.0f, 0.2f, 0.25f, 0.0f}},
    {"cool", "Moonlight", {-0.1f, 1.06f, 1.0f, 0.0f, -0.45f, 0.05f, 0.0f, 0.3f, 0.0f, 0.0f}},
    {"soft", "Soft glow", {0.0f, 0.95f, 1.0f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.55f, 0.4f}},
    {"noir", "Noir", {0.0f, 1.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.2f, 0.45f, 0.0f, 0.3f}},
}};
inline constexpr std::string_view kDefaultShaderPreset = "cinematic";
// The parameters of the built-in look with this id (exact case), or none.
std::optional<ShaderParams> lookup_shader_preset(std::string_view id);
// Every value limited to its range; a value that is not finite takes its fallback.
ShaderParams clamp_shader_params(ShaderParams params);

struct ShaderSettings {
    bool enabled = false;
    std::optional<std::string> preset = std::string(kDefaultShaderPreset);
    ShaderParams params = kShaderLooks[1].params;  // cinematic
    std::optional<std::string> hotkey;
    bool operator==(const ShaderSettings&) const = default;
};

struct UpdateSettings {
    bool auto_check = true;
    UpdateChannel channel = UpdateChannel::Stable;
    bool operator==(const UpdateSettings&) const = default;
};

struct Advanced {
    std::string log_level = "info";
    bool operator==(const Advanced&) const = default;
};

struct LastLaunch {
    util::SysTime at{};
    std::optional<std::string> roblox_version;
    std::string profile;
    std::string target;
    std::string outcome;
    bool operator==(const LastLaunch&) const = default;
};

struct Settings {
    uint32_t schema = 1;
    bool first_run_complete = false;
    General general;
    Appearance appearance;
    Performance performance;
    RobloxSettings roblox;
    DiscordSettings discord;
    ServerSettings servers;
    GamesSettings games;
    ShaderSettings shaders;
    UpdateSettings updates;
    Advanced advanced;
    std::optional<LastLaunch> last_launch;
    std::optional<int32_t> original_fps_cap;

    bool operator==(const Settings&) const = default;

    // The record default; already in sanitised form.
    static Settings defaults();
    // Brings every field into its range or set. Never fails.
    void sanitize();
};

ServerSettings default_server_region();
ShaderSettings default_shader_settings();
std::string default_log_level();

// ---- Constant data and checks ---------------------------------------------------------------

inline constexpr std::array<uint16_t, 5> kInterfaceScales = {90, 100, 110, 125, 150};

// One of the nine server region ids (the server regions' table).
bool is_server_region_id(std::string_view text);

inline constexpr std::array<std::string_view, 5> kLogLevelNames = {"error", "warn", "info", "debug",
                                                                   "trace"};

// "universe:" or "place:" followed by 1 to 20 ASCII digits.
bool is_valid_game_key(std::string_view text);

// The logger's level for a level name: ASCII letters are lowered first; unknown names give Info.
core::LogLevel parse_log_level(std::string_view name);

}  // namespace corvyn::config
