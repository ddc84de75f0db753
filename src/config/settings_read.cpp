/*
 * Turns a parsed JSON value into a Settings record, section by section. Each reader binds its keys
 * to fields of a default-filled section with json::field_into and hands them to json::read_record.
 * Each reader passes an error up unchanged. Enum keys go through the EnumNames tables, and the
 * optional readers map null to an empty value. The top-level reader starts from
 * Settings::defaults(), so a missing section keeps the record default, while a present section
 * starts from the default its own reader chooses.
 */
#include "config/settings_read.h"

namespace corvyn::config {

namespace {

using json::Error;
using json::Value;

template <typename E>
tl::expected<E, Error> read_enum_value(const Value& value) {
    // The index is cast straight to E, so each EnumNames<E>::names table must list its names in
    // enumerator order, starting at zero.
    auto index = json::read_enum(value, EnumNames<E>::type_name, EnumNames<E>::names);
    if (!index) return tl::unexpected(index.error());
    return static_cast<E>(*index);
}

template <typename E>
auto enum_reader() {
    // The capture-less lambda lets an enum be passed to field_into like any of the json::read_*
    // functions.
    return [](const Value& v) { return read_enum_value<E>(v); };
}

auto optional_string_reader() {
    // Null becomes an empty optional; any other value must read as a string.
    return [](const Value& v) { return json::read_optional<std::string>(v, json::read_string); };
}

tl::expected<std::optional<std::filesystem::path>, Error> read_optional_path(const Value& value) {
    // Null means no folder was chosen; any non-string value fails with read_string's error; for
    // example, "installDir": 5 fails the section.
    if (value.is_null()) return std::optional<std::filesystem::path>{};
    auto text = json::read_string(value);
    if (!text) return tl::unexpected(text.error());
    return std::optional<std::filesystem::path>{std::filesystem::path(*text)};
}

tl::expected<General, Error> read_general(const Value& v) {
    General g;
    const json::Field fields[] = {
        json::field_into("startWithWindows", g.start_with_windows, json::read_bool),
        json::field_into("startMinimized", g.start_minimized, json::read_bool),
        json::field_into("minimizeToTray", g.minimize_to_tray, json::read_bool),
        json::field_into("closeBehavior", g.close_behavior, enum_reader<CloseBehavior>()),
        json::field_into("launchRobloxOnStart", g.launch_roblox_on_start, json::read_bool),
        json::field_into("afterLaunch", g.after_launch, enum_reader<AfterLaunch>()),
        json::field_into("whenRobloxCloses", g.when_roblox_closes, enum_reader<WhenRobloxCloses>()),
        json::field_into("trayHintShown", g.tray_hint_shown, json::read_bool),
    };
    if (auto step = json::read_record(v, "General", fields); !step)
        return tl::unexpected(step.error());
    return g;
}

tl::expected<Appearance, Error> read_appearance(const Value& v) {
    // A present appearance section starts from a default-constructed Appearance;
    // appearance_from_json_value reads through this same function.
    Appearance a;
    const json::Field fields[] = {
        json::field_into("theme", a.theme, enum_reader<Theme>()),
        json::field_into("transparency", a.transparency, enum_reader<Transparency>()),
        json::field_into("motion", a.motion, enum_reader<Motion>()),
        json::field_into("density", a.density, enum_reader<Density>()),
        json::field_into("scale", a.scale, json::read_u16),
        json::field_into("background", a.background, optional_string_reader()),
        json::field_into("backgroundDim", a.background_dim, json::read_u8),
        json::field_into("backgroundBlur", a.background_blur, json::read_u8),
    };
    if (auto step = json::read_record(v, "Appearance", fields); !step)
        return tl::unexpected(step.error());
    return a;
}

tl::expected<Performance, Error> read_performance(const Value& v) {
    Performance p;
    const json::Field fields[] = {
        json::field_into("monitoring", p.monitoring, json::read_bool),
        json::field_into("sampleMs", p.sample_ms, json::read_u32),
        json::field_into("fpsCounter", p.fps_counter, json::read_bool),
    };
    if (auto step = json::read_record(v, "Performance", fields); !step)
        return tl::unexpected(step.error());
    return p;
}

tl::expected<RobloxSettings, Error> read_roblox(const Value& v) {
    // Starts from a default-constructed RobloxSettings; only installDir uses the path reader.
    RobloxSettings r;
    const json::Field fields[] = {
        json::field_into("installDir", r.install_dir, read_optional_path),
        json::field_into("pinnedBuild", r.pinned_build, optional_string_reader()),
        json::field_into("flagMode", r.flag_mode, enum_reader<FlagMode>()),
        json::field_into("applyFpsCap", r.apply_fps_cap, json::read_bool),
        json::field_into("verifyAfterLaunch", r.verify_after_launch, json::read_bool),
        json::field_into("checkRobloxUpdates", r.check_roblox_updates, json::read_bool),
    };
    if (auto step = json::read_record(v, "RobloxSettings", fields); !step)
        return tl::unexpected(step.error());
    return r;
}

tl::expected<DiscordSettings, Error> read_discord(const Value& v) {
    // Keys missing from a present discord section take the values of section_default(), not those
    // of a default-constructed DiscordSettings.
    DiscordSettings d = DiscordSettings::section_default();
    const json::Field fields[] = {
        json::field_into("richPresence", d.rich_presence, json::read_bool),
        json::field_into("showProfile", d.show_profile, json::read_bool),
        json::field_into("showRobloxStatus", d.show_roblox_status, json::read_bool),
        json::field_into("showGame", d.show_game, json::read_bool),
        json::field_into("showPlayTime", d.show_play_time, json::read_bool),
        json::field_into("joinButton", d.join_button, json::read_bool),
        json::field_into("profileButton", d.profile_button, json::read_bool),
    };
    if (auto step = json::read_record(v, "DiscordSettings", fields); !step)
        return tl::unexpected(step.error());
    return d;
}

tl::expected<ServerSettings, Error> read_servers(const Value& v) {
    // The server section starts from default_server_region(), so a section that has pick but no
    // region keeps that default region.
    ServerSettings s = default_server_region();
    const json::Field fields[] = {
        json::field_into("pick", s.pick, enum_reader<ServerPickMode>()),
        json::field_into("region", s.region, json::read_string),
    };
    if (auto step = json::read_record(v, "ServerSettings", fields); !step)
        return tl::unexpected(step.error());
    return s;
}

tl::expected<GamesSettings, Error> read_games(const Value& v) {
    // profiles goes through read_string_map, which fills the whole map from the JSON object.
    GamesSettings g;
    const json::Field fields[] = {
        json::field_into("history", g.history, json::read_bool),
        json::field_into("locateServers", g.locate_servers, json::read_bool),
        json::field_into("profiles", g.profiles, json::read_string_map),
    };
    if (auto step = json::read_record(v, "GamesSettings", fields); !step)
        return tl::unexpected(step.error());
    return g;
}

tl::expected<ShaderParams, Error> read_shader_params(const Value& v) {
    ShaderParams p;  // neutral values for keys that are missing
    const json::Field fields[] = {
        json::field_into("exposure", p.exposure, json::read_f32),
        json::field_into("contrast", p.contrast, json::read_f32),
        json::field_into("saturation", p.saturation, json::read_f32),
        json::field_into("vibrance", p.vibrance, json::read_f32),
        json::field_into("temperature", p.temperature, json::read_f32),
        json::field_into("tint", p.tint, json::read_f32),
        json::field_into("sharpen", p.sharpen, json::read_f32),
        json::field_into("vignette", p.vignette, json::read_f32),
        json::field_into("bloom", p.bloom, json::read_f32),
        json::field_into("tonemap", p.tonemap, json::read_f32),
    };
    if (auto step = json::read_record(v, "ShaderParams", fields); !step)
        return tl::unexpected(step.error());
    return p;
}

tl::expected<ShaderSettings, Error> read_shaders(const Value& v) {
    // A present shaders section starts from default_shader_settings().
    ShaderSettings s = default_shader_settings();
    // When params is present, read_shader_params starts from ShaderParams' neutral values, so
    // params keys that are missing take those neutral values, not the values in
    // default_shader_settings().params.
    const json::Field fields[] = {
        json::field_into("enabled", s.enabled, json::read_bool),
        json::field_into("preset", s.preset, optional_string_reader()),
        json::field_into("params", s.params, read_shader_params),
        json::field_into("hotkey", s.hotkey, optional_string_reader()),
    };
    if (auto step = json::read_record(v, "ShaderSettings", fields); !step)
        return tl::unexpected(step.error());
    return s;
}

tl::expected<UpdateSettings, Error> read_updates(const Value& v) {
    UpdateSettings u;
    const json::Field fields[] = {
        json::field_into("autoCheck", u.auto_check, json::read_bool),
        json::field_into("channel", u.channel, enum_reader<UpdateChannel>()),
    };
    if (auto step = json::read_record(v, "UpdateSettings", fields); !step)
        return tl::unexpected(step.error());
    return u;
}

tl::expected<Advanced, Error> read_advanced(const Value& v) {
    // Starting from default_log_level() means a missing logLevel gives the same level as
    // read_startup_log_level's fallback.
    Advanced a{default_log_level()};
    const json::Field fields[] = {
        json::field_into("logLevel", a.log_level, json::read_string),
    };
    if (auto step = json::read_record(v, "Advanced", fields); !step)
        return tl::unexpected(step.error());
    return a;
}

tl::expected<LastLaunch, Error> read_last_launch(const Value& v) {
    LastLaunch l;
    // Unlike every other reader here, this one passes true to field_into for at, profile, target
    // and outcome, and asks for min_elements of 5, its full field count; robloxVersion alone goes
    // through the optional reader.
    const json::Field fields[] = {
        json::field_into("at", l.at, json::read_timestamp, true),
        json::field_into("robloxVersion", l.roblox_version, optional_string_reader()),
        json::field_into("profile", l.profile, json::read_string, true),
        json::field_into("target", l.target, json::read_string, true),
        json::field_into("outcome", l.outcome, json::read_string, true),
    };
    if (auto step = json::read_record(v, "LastLaunch", fields, /*min_elements=*/5); !step)
        return tl::unexpected(step.error());
    return l;
}

tl::expected<std::optional<LastLaunch>, Error> read_optional_last_launch(const Value& v) {
    // Null gives no last launch; any other value must read as a whole LastLaunch, or the error is
    // passed up.
    return json::read_optional<LastLaunch>(v, read_last_launch);
}

tl::expected<std::optional<int32_t>, Error> read_optional_i32(const Value& v) {
    // Null gives no stored cap; otherwise the value is read as an i32.
    return json::read_optional<int32_t>(v, json::read_i32);
}

}  // namespace

tl::expected<Settings, json::Error> settings_from_json_value(const json::Value& v) {
    // Keys that are missing keep Settings::defaults(), and lastLaunch and originalFpsCap take
    // whatever the defaults hold.
    Settings s = Settings::defaults();
    const json::Field fields[] = {
        json::field_into("schema", s.schema, json::read_u32),
        json::field_into("firstRunComplete", s.first_run_complete, json::read_bool),
        json::field_into("general", s.general, read_general),
        json::field_into("appearance", s.appearance, read_appearance),
        json::field_into("performance", s.performance, read_performance),
        json::field_into("roblox", s.roblox, read_roblox),
        json::field_into("discord", s.discord, read_discord),
        json::field_into("servers", s.servers, read_servers),
        json::field_into("games", s.games, read_games),
        json::field_into("shaders", s.shaders, read_shaders),
        json::field_into("updates", s.updates, read_updates),
        json::field_into("advanced", s.advanced, read_advanced),
        json::field_into("lastLaunch", s.last_launch, read_optional_last_launch),
        json::field_into("originalFpsCap", s.original_fps_cap, read_optional_i32),
    };
    // No sanitising happens here; load_settings and read_startup_log_level each sanitise the
    // result.
    if (auto step = json::read_record(v, "Settings", fields); !step)
        return tl::unexpected(step.error());
    return s;
}

tl::expected<Settings, json::Error> settings_from_json_text(std::string_view text) {
    // Parse errors and read errors share json::Error, so the caller handles both the same way.
    auto value = json::parse(text);
    if (!value) return tl::unexpected(value.error());
    return settings_from_json_value(*value);
}

tl::expected<Appearance, json::Error> appearance_from_json_value(const json::Value& value) {
    return read_appearance(value);
}

}  // namespace corvyn::config
