#pragma once

// The one path every change the user asks for in the settings takes: the settings page, the
// tray's Shaders item and the shaders hotkey. A patch is merged into the current record, read
// back, sanitised, checked, stored and saved; then only the effects of the fields that changed
// run, in a fixed order, and settings://changed announces the record.

#include <tl/expected.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "config/settings.h"
#include "core/logging.h"
#include "core/problem.h"
#include "util/json.h"

namespace corvyn::shell {
class Shell;
}

namespace corvyn::app {

struct AppState;

inline constexpr std::string_view kReadSettingsFailedText = "Couldn't read settings.";

// What a settings change sets in motion elsewhere in the program, one call per effect.
class SettingsEffects {
public:
    virtual ~SettingsEffects() = default;
    // Whether a newly chosen install folder holds Roblox; the message naming the folder when not.
    virtual tl::expected<void, std::string> check_install_folder(const std::filesystem::path& folder) = 0;
    virtual tl::expected<void, std::string> set_start_at_sign_in(bool enabled) = 0;
    virtual void set_log_level(core::LogLevel level) = 0;
    virtual void update_presence() = 0;
    virtual void start_flags_keeper() = 0;
    virtual void refresh_detection() = 0;
    virtual void restart_perf_monitor() = 0;
    virtual void update_shader_thread() = 0;
    virtual void rebuild_tray_menu() = 0;
    virtual void apply_shaders_hotkey() = 0;
};

// The effects on the running program. `shell` may be null (a core driven without a desktop):
// start at sign-in then fails, and the tray and the hotkey have nothing to change.
std::unique_ptr<SettingsEffects> program_settings_effects(AppState& state, shell::Shell* shell);

// Returns the record as stored and announced, or the problem; see the failure rules in the
// implementation. A save that fails puts the previous record back, so memory, the file and the
// effects never drift apart.
tl::expected<config::Settings, core::Problem> apply_settings_patch(AppState& state,
                                                                  shell::Shell* shell,
                                                                  json::Value patch);
tl::expected<config::Settings, core::Problem> apply_settings_patch(AppState& state,
                                                                  json::Value patch,
                                                                  SettingsEffects& effects);

// Sends the patch that turns shaders.enabled to the opposite of its current value (the tray's
// Shaders item and the shaders hotkey).
tl::expected<config::Settings, core::Problem> switch_shaders(AppState& state, shell::Shell* shell);

// Two install folders name the same place when their components match: a trailing or doubled
// separator makes no difference, letter case does.
bool same_install_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace corvyn::app
