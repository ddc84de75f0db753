/*
 * Writes the settings record as JSON through json::Writer, using camelCase keys and the names from
 * EnumNames, in a fixed order. write_settings_json checks the install folder path first and writes
 * nothing when that path isn't valid UTF-8. The two serialize functions wrap it with a compact or
 * pretty writer and append the text to `out`. Shader params have their own writer, so a single
 * look's parameters can be sent on their own.
 */
#include "config/settings_json.h"

#include "util/fs.h"

namespace corvyn::config {

// All ten parameters are always written, neutral values included, so every params object is
// complete.
void write_shader_params(json::Writer& w, const ShaderParams& p) {
    w.begin_object();
    w.key("exposure").f32(p.exposure);
    w.key("contrast").f32(p.contrast);
    w.key("saturation").f32(p.saturation);
    w.key("vibrance").f32(p.vibrance);
    w.key("temperature").f32(p.temperature);
    w.key("tint").f32(p.tint);
    w.key("sharpen").f32(p.sharpen);
    w.key("vignette").f32(p.vignette);
    w.key("bloom").f32(p.bloom);
    w.key("tonemap").f32(p.tonemap);
    w.end_object();
}

std::string write_shader_params_json(const ShaderParams& params) {
    json::Writer w;
    write_shader_params(w, params);
    return w.take();
}

namespace {

void write_record(json::Writer& w, const Settings& s) {
    w.begin_object();
    // Schema goes first in the object.
    w.key("schema").unsigned_integer(s.schema);
    w.key("firstRunComplete").boolean(s.first_run_complete);

    const General& g = s.general;
    w.key("general").begin_object();
    w.key("startWithWindows").boolean(g.start_with_windows);
    w.key("startMinimized").boolean(g.start_minimized);
    w.key("minimizeToTray").boolean(g.minimize_to_tray);
    // Enumerations go out by name, so AfterLaunch::Minimize is written as "minimize".
    w.key("closeBehavior").string(enum_text(g.close_behavior));
    w.key("launchRobloxOnStart").boolean(g.launch_roblox_on_start);
    w.key("afterLaunch").string(enum_text(g.after_launch));
    w.key("whenRobloxCloses").string(enum_text(g.when_roblox_closes));
    w.key("trayHintShown").boolean(g.tray_hint_shown);
    w.end_object();

    const Appearance& a = s.appearance;
    w.key("appearance").begin_object();
    w.key("theme").string(enum_text(a.theme));
    w.key("transparency").string(enum_text(a.transparency));
    w.key("motion").string(enum_text(a.motion));
    w.key("density").string(enum_text(a.density));
    w.key("scale").unsigned_integer(a.scale);
    w.key("background").optional_string(a.background);
    w.key("backgroundDim").unsigned_integer(a.background_dim);
    w.key("backgroundBlur").unsigned_integer(a.background_blur);
    w.end_object();

    const Performance& p = s.performance;
    w.key("performance").begin_object();
    w.key("monitoring").boolean(p.monitoring);
    w.key("sampleMs").unsigned_integer(p.sample_ms);
    w.key("fpsCounter").boolean(p.fps_counter);
    w.end_object();

    const RobloxSettings& r = s.roblox;
    w.key("roblox").begin_object();
    // install_dir is a path rather than a string, so its absent case is written as null by hand.
    w.key("installDir");
    if (r.install_dir)
        w.string(r.install_dir->native());
    else
        w.null();
    w.key("pinnedBuild").optional_string(r.pinned_build);
    w.key("flagMode").string(enum_text(r.flag_mode));
    w.key("applyFpsCap").boolean(r.apply_fps_cap);
    w.key("verifyAfterLaunch").boolean(r.verify_after_launch);
    w.key("checkRobloxUpdates").boolean(r.check_roblox_updates);
    w.end_object();

    const DiscordSettings& d = s.discord;
    w.key("discord").begin_object();
    w.key("richPresence").boolean(d.rich_presence);
    w.key("showProfile").boolean(d.show_profile);
    w.key("showRobloxStatus").boolean(d.show_roblox_status);
    w.key("showGame").boolean(d.show_game);
    w.key("showPlayTime").boolean(d.show_play_time);
    w.key("joinButton").boolean(d.join_button);
    w.key("profileButton").boolean(d.profile_button);
    w.end_object();

    w.key("servers").begin_object();
    w.key("pick").string(enum_text(s.servers.pick));
    w.key("region").string(s.servers.region);
    w.end_object();

    w.key("games").begin_object();
    w.key("history").boolean(s.games.history);
    w.key("locateServers").boolean(s.games.locate_servers);
    w.key("profiles").begin_object();
    // std::map iterates in byte order of the game keys, so the same profiles always produce the
    // same text.
    for (const auto& [game, profile] : s.games.profiles) w.key(game).string(profile);
    w.end_object();
    w.end_object();

    const ShaderSettings& sh = s.shaders;
    w.key("shaders").begin_object();
    w.key("enabled").boolean(sh.enabled);
    w.key("preset").optional_string(sh.preset);
    w.key("params");
    // The params object is nested under the "params" key just written.
    write_shader_params(w, sh.params);
    w.key("hotkey").optional_string(sh.hotkey);
    w.end_object();

    w.key("updates").begin_object();
    w.key("autoCheck").boolean(s.updates.auto_check);
    w.key("channel").string(enum_text(s.updates.channel));
    w.end_object();

    w.key("advanced").begin_object();
    w.key("logLevel").string(s.advanced.log_level);
    w.end_object();

    w.key("lastLaunch");
    if (s.last_launch) {
        const LastLaunch& l = *s.last_launch;
        w.begin_object();
        // The launch time is written as RFC 3339 text.
        w.key("at").string(util::format_rfc3339(l.at));
        w.key("robloxVersion").optional_string(l.roblox_version);
        w.key("profile").string(l.profile);
        w.key("target").string(l.target);
        w.key("outcome").string(l.outcome);
        w.end_object();
    } else {
        w.null();
    }

    w.key("originalFpsCap");
    // The original FPS cap is written as a signed integer, or null when none was recorded.
    if (s.original_fps_cap)
        w.integer(*s.original_fps_cap);
    else
        w.null();
    w.end_object();
}

}  // namespace

tl::expected<void, std::string> write_settings_json(json::Writer& writer,
                                                    const Settings& settings) {
    // Checked before anything is written: the writer would otherwise repair the bytes silently.
    if (settings.roblox.install_dir && !util::path_is_valid_utf8(*settings.roblox.install_dir))
        return tl::unexpected(std::string(kInvalidPathText));
    // Reached only after the path check passes, so a failed check leaves the writer empty.
    write_record(writer, settings);
    return {};
}

tl::expected<void, std::string> serialize_settings_json(const Settings& settings,
                                                        std::string& out) {
    json::Writer writer(json::Writer::Style::Compact);
    // On failure `out` is untouched, because the writer's text is appended only after success. On
    // success the text is appended, not assigned, so any earlier content of `out` stays in front.
    if (auto ok = write_settings_json(writer, settings); !ok) return ok;
    out += writer.str();
    return {};
}

tl::expected<void, std::string> serialize_settings_json_pretty(const Settings& settings,
                                                               std::string& out, int base_indent) {
    // Same as the compact form, but with the pretty style starting at base_indent.
    json::Writer writer(json::Writer::Style::Pretty, base_indent);
    if (auto ok = write_settings_json(writer, settings); !ok) return ok;
    out += writer.str();
    return {};
}

}  // namespace corvyn::config
