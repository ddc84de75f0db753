/*
 * Defaults, lookups and sanitising for the settings record. sanitize runs on records read from
 * outside: it clamps numbers, drops optional values that fail their checks, resets unknown names
 * to defaults and removes bad game-profile entries. It ends by setting schema to 1. Validity comes
 * from the built-in tables kShaderLooks, kServerRegions, kInterfaceScales and kLogLevelNames, so a
 * value passes only if it appears there.
 */
#include "config/settings.h"

#include <algorithm>
#include <cmath>

#include "config/background_name.h"
#include "config/server_regions.h"
#include "platform/path_rules.h"
#include "util/fs.h"
#include "util/text.h"

namespace corvyn::config {

namespace {

// The final name of a path's text, trailing separators ignored; empty when there is none.
std::string_view last_component(std::string_view text) {
    while (!text.empty() && platform::is_separator(text.back())) text.remove_suffix(1);
    // Scans back from the end to the previous separator: "/opt/r/version-1/" gives "version-1",
    // and "///" gives an empty view.
    size_t start = text.size();
    while (start > 0 && !platform::is_separator(text[start - 1])) --start;
    return text.substr(start);
}

// "background.png" passes; "x/background.png", "..\\background.png" and "wallpaper.png" fail.
bool background_name_ok(const std::string& name) {
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos && name.size() >= 11 &&
           name.starts_with("background.");
}

// A city key has exactly two colons in total and at most 80 bytes, so "city:a:b" passes while
// "city:a" and "city:a:b:c" fail.
bool city_key_ok(const std::string& region) {
    return region.starts_with("city:") && region.size() <= 80 &&
           std::count(region.begin(), region.end(), ':') == 2;
}

// NaN and infinities take the fallback, because std::clamp would pass a NaN straight through.
float clamp_or(float value, float low, float high, float fallback) {
    if (!std::isfinite(value)) return fallback;
    return std::clamp(value, low, high);
}

}  // namespace

// A present discord object with no showGame key gets false, while Settings{} keeps the member
// default of true.
DiscordSettings DiscordSettings::section_default() {
    DiscordSettings d;
    d.show_game = false;
    return d;
}

ServerSettings default_server_region() {
    return ServerSettings{ServerPickMode::Off, "us-east"};
}

ShaderSettings default_shader_settings() {
    ShaderSettings s;
    s.enabled = false;
    s.preset = std::string(kDefaultShaderPreset);
    // The dereference relies on kDefaultShaderPreset, "cinematic", being an id in kShaderLooks.
    s.params = *lookup_shader_preset(kDefaultShaderPreset);
    s.hotkey.reset();
    return s;
}

std::string default_log_level() {
    return "info";
}

std::optional<ShaderParams> lookup_shader_preset(std::string_view id) {
    for (const auto& look : kShaderLooks)
        if (look.id == id) return look.params;
    return std::nullopt;
}

ShaderParams clamp_shader_params(ShaderParams p) {
    // Each call is value, low, high, fallback: a contrast of 3.0 becomes 1.5 and a NaN contrast
    // becomes 1. The fallbacks for sharpen, vignette, bloom and tonemap are 0.5, not the neutral 0
    // of the struct's members.
    p.exposure = clamp_or(p.exposure, -1, 1, 0);
    p.contrast = clamp_or(p.contrast, 0.5f, 1.5f, 1);
    p.saturation = clamp_or(p.saturation, 0, 2, 1);
    p.vibrance = clamp_or(p.vibrance, -1, 1, 0);
    p.temperature = clamp_or(p.temperature, -1, 1, 0);
    p.tint = clamp_or(p.tint, -1, 1, 0);
    p.sharpen = clamp_or(p.sharpen, 0, 1, 0.5f);
    p.vignette = clamp_or(p.vignette, 0, 1, 0.5f);
    p.bloom = clamp_or(p.bloom, 0, 1, 0.5f);
    p.tonemap = clamp_or(p.tonemap, 0, 1, 0.5f);
    return p;
}

bool is_server_region_id(std::string_view text) {
    return std::any_of(kServerRegions.begin(), kServerRegions.end(),
                       [&](const ServerRegion& row) { return row.id == text; });
}

bool is_valid_game_key(std::string_view text) {
    std::string_view digits;
    if (text.starts_with("universe:"))
        digits = text.substr(9);
    else if (text.starts_with("place:"))
        digits = text.substr(6);
    else
        return false;
    // "universe:123" passes. "place:" with nothing after it fails, as do 21 digits, signs and
    // spaces.
    if (digits.empty() || digits.size() > 20) return false;
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

core::LogLevel parse_log_level(std::string_view name) {
    std::string lowered = util::ascii_lower(name);
    if (lowered == "error") return core::LogLevel::Error;
    if (lowered == "warn") return core::LogLevel::Warn;
    if (lowered == "debug") return core::LogLevel::Debug;
    if (lowered == "trace") return core::LogLevel::Trace;
    // Any other name, including "info" and the empty string, gives Info. "WARN" gives Warn because
    // the name is lowered first.
    return core::LogLevel::Info;
}

Settings Settings::defaults() {
    Settings s;
    s.servers = default_server_region();
    s.shaders = default_shader_settings();
    s.advanced.log_level = default_log_level();
    return s;
}

void Settings::sanitize() {
    // A scale that isn't one of the five steps becomes 100, not the nearest step: 120 gives 100.
    if (std::find(kInterfaceScales.begin(), kInterfaceScales.end(), appearance.scale) ==
        kInterfaceScales.end())
        appearance.scale = 100;
    // For example, 100 becomes 500 and 60000 becomes 5000.
    performance.sample_ms = std::clamp<uint32_t>(performance.sample_ms, 500, 5000);
    appearance.background_dim = std::min<uint8_t>(appearance.background_dim, 90);
    appearance.background_blur = std::min<uint8_t>(appearance.background_blur, 40);
    if (appearance.background && !background_name_ok(*appearance.background))
        appearance.background.reset();

    shaders.params = clamp_shader_params(shaders.params);
    // An unknown preset name is dropped, but the clamped params stay, so a record can hold custom
    // params with no preset.
    if (shaders.preset && !lookup_shader_preset(*shaders.preset)) shaders.preset.reset();
    // The hotkey text is only length- and blank-checked here. An entry over 60 bytes, or one that
    // is only white space, is dropped without being parsed.
    if (shaders.hotkey &&
        (shaders.hotkey->size() > 60 || util::trim_unicode_white_space(*shaders.hotkey).empty()))
        shaders.hotkey.reset();

    // Drops entries with a bad game key, or with a profile id that is empty or over 80 bytes.
    // Whether the profile still exists is not checked.
    std::erase_if(games.profiles, [](const auto& entry) {
        return !is_valid_game_key(entry.first) || entry.second.empty() || entry.second.size() > 80;
    });

    // A region that is neither a known id nor a city key falls back to "us-east".
    if (!is_server_region_id(servers.region) && !city_key_ok(servers.region))
        servers.region = default_server_region().region;

    // The level name is compared exactly, so "INFO" is reset to "info" here even though
    // parse_log_level would accept it.
    if (std::find(kLogLevelNames.begin(), kLogLevelNames.end(), advanced.log_level) ==
        kLogLevelNames.end())
        advanced.log_level = default_log_level();

    // The platform's own rule: a real Linux folder is absolute here, "C:\..." is on Windows.
    if (roblox.install_dir &&
        !platform::is_absolute_path_text(util::path_text(*roblox.install_dir)))
        roblox.install_dir.reset();

    // This runs after the install folder check, so a folder dropped just above also drops the pin.
    // A pin "version-abc" survives only with an install folder whose last name is "version-abc".
    if (roblox.pinned_build) {
        bool matches = false;
        if (roblox.install_dir) {
            std::string text = util::path_text(*roblox.install_dir);
            std::string_view last = last_component(text);
            matches = !last.empty() && last == *roblox.pinned_build;
        }
        if (!matches) roblox.pinned_build.reset();
    }

    // Every sanitised record leaves with schema 1, whatever it was read with.
    schema = 1;
}

// The public form of the same background-name check used by sanitize.
bool is_background_file_name(const std::string& name) { return background_name_ok(name); }

}  // namespace corvyn::config
