/*
 * Applies a JSON patch to the stored settings and runs the side effects of whatever changed.
 * apply_settings_patch retries on conflict. Each pass snapshots the record with its revision, goes
 * through JSON, merges, reads back, sanitises, keeps the launch-recorded fields and checks a new
 * install folder. It stores only if the revision is unchanged. After a successful save,
 * run_effects calls one SettingsEffects method per changed group, and ProgramSettingsEffects
 * routes these to the program's parts, tolerating a null shell.
 */
#include "app/settings_patch.h"

#include <vector>

#include "app/app_state.h"
#include "app/flags_keeper.h"
#include "app/perf_wiring.h"
#include "app/shaders.h"
#include "app/shortcuts.h"
#include "app/tray.h"
#include "config/settings_merge.h"
#include "config/settings_read.h"
#include "config/settings_store.h"
#include "roblox/detect.h"
#include "session/neighbours.h"
#include "shell/shell.h"

namespace corvyn::app {

namespace {

const core::Logger settings_patch_log{"corvyn::commands"};

class ProgramSettingsEffects final : public SettingsEffects {
public:
    ProgramSettingsEffects(AppState& state, shell::Shell* shell) : state_(state), shell_(shell) {}

    tl::expected<void, std::string> check_install_folder(const std::filesystem::path& folder) override {
        auto install = roblox::read_install_at_folder(folder);
        if (!install) return tl::unexpected(install.error());
        return {};
    }
    tl::expected<void, std::string> set_start_at_sign_in(bool enabled) override {
        // With no shell this effect fails. run_effects only logs the failure, so the saved setting
        // still changes.
        if (!shell_) return tl::unexpected(std::string("the desktop shell isn't running"));
        return shell_->set_autostart(enabled);
    }
    void set_log_level(core::LogLevel level) override { core::set_log_level(level); }
    void update_presence() override { state_.neighbours->update_presence(); }
    void start_flags_keeper() override { app::start_flags_keeper(state_); }
    // The folder comes from the store's current snapshot, which already holds the new record,
    // because effects run only after storing.
    void refresh_detection() override {
        (void)roblox::refresh_detection(state_.roots, state_.settings->snapshot().roblox.install_dir,
                                        state_.detection, state_.events());
    }
    void restart_perf_monitor() override { app::restart_perf_monitor(state_); }
    void update_shader_thread() override { app::update_shader_thread(state_); }
    void rebuild_tray_menu() override { app::rebuild_tray_menu(state_, shell_); }
    void apply_shaders_hotkey() override {
        if (shell_) app::apply_shaders_hotkey(state_, *shell_);
    }

private:
    AppState& state_;
    shell::Shell* shell_;
};

// Path iteration yields an empty final element for a trailing separator; dropping empties makes
// "a/b/" and "a/b" compare equal.
std::vector<std::filesystem::path> folder_parts(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : folder)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// Both absent counts as unchanged and one absent as changed; when both are present, they are
// compared by components.
bool install_folder_changed(const std::optional<std::filesystem::path>& before,
                            const std::optional<std::filesystem::path>& after) {
    if (before.has_value() != after.has_value()) return true;
    return before && !same_install_folder(*before, *after);
}

core::Problem custom_folder_problem(std::string message) {
    core::Problem p = core::problem_new("roblox.custom_folder", "Roblox isn't in that folder");
    p.what = std::move(message);
    p.why = "The folder needs to contain RobloxPlayerBeta.exe, or version folders that do.";
    p.fix = "Choose the Roblox Versions folder or a version-\u2026 folder inside it.";
    return p;
}

// The effects of the fields that differ between `old` and `now`, in their fixed order.
void run_effects(const config::Settings& old, const config::Settings& now, SettingsEffects& effects) {
    // A failed sign-in change is only logged: the record is already saved, so it doesn't fail the
    // patch.
    if (old.general.start_with_windows != now.general.start_with_windows) {
        if (auto changed = effects.set_start_at_sign_in(now.general.start_with_windows); !changed)
            settings_patch_log.warn("Couldn't change starting at sign-in: {}", changed.error());
    }
    if (old.advanced.log_level != now.advanced.log_level)
        effects.set_log_level(config::parse_log_level(now.advanced.log_level));
    // Any difference in the whole discord group updates the presence.
    if (old.discord != now.discord) effects.update_presence();
    if (old.roblox.flag_mode != now.roblox.flag_mode) effects.start_flags_keeper();
    if (install_folder_changed(old.roblox.install_dir, now.roblox.install_dir))
        effects.refresh_detection();
    if (old.performance != now.performance) effects.restart_perf_monitor();
    if (old.shaders != now.shaders) {
        effects.update_shader_thread();
        effects.rebuild_tray_menu();
    }
    if (old.shaders.hotkey != now.shaders.hotkey) effects.apply_shaders_hotkey();
}

}  // namespace

std::unique_ptr<SettingsEffects> program_settings_effects(AppState& state, shell::Shell* shell) {
    return std::make_unique<ProgramSettingsEffects>(state, shell);
}

bool same_install_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    return folder_parts(a) == folder_parts(b);
}

tl::expected<config::Settings, core::Problem> apply_settings_patch(AppState& state,
                                                                  shell::Shell* shell,
                                                                  json::Value patch) {
    auto effects = program_settings_effects(state, shell);
    return apply_settings_patch(state, std::move(patch), *effects);
}

// Reads the current flag and sends a patch with its negation as a fixed value. For example,
// enabled true sends {"shaders": {"enabled": false}}. A retry in apply_settings_patch reapplies
// that same value.
tl::expected<config::Settings, core::Problem> switch_shaders(AppState& state, shell::Shell* shell) {
    const bool enabled = state.settings->snapshot().shaders.enabled;
    json::Value patch = json::Value::make_object(
        {{"shaders", json::Value::make_object({{"enabled", json::Value::make_bool(!enabled)}})}});
    return apply_settings_patch(state, shell, std::move(patch));
}

tl::expected<config::Settings, core::Problem> apply_settings_patch(AppState& state,
                                                                  json::Value patch,
                                                                  SettingsEffects& effects) {
    config::SettingsStore& store = *state.settings;
    config::Settings old, next;
    uint64_t stored_revision = 0;
    // Built from a copy and stored only while nothing else was stored meanwhile: a last launch,
    // an original frame-rate cap or a pinned build stored by another thread is never overwritten
    // with the older value of the copy. Otherwise the patch is applied again to the newer record.
    for (;;) {
        // Each pass starts from the newest record and its revision; the revision is what the store
        // compares when storing.
        auto current = store.snapshot_revised();
        old = std::move(current.settings);

        // The record is serialised to JSON so the patch merges onto the full record. A failure to
        // serialise ends with an internal problem.
        auto working = config::settings_to_json_value(old);
        if (!working)
            return tl::unexpected(core::problem_set_details(
                core::internal_problem(std::string(kReadSettingsFailedText)), working.error()));
        config::merge_json_patch(*working, patch);

        auto read = config::settings_from_json_value(*working);
        if (!read)
            return tl::unexpected(core::problem_set_json_details(
                core::invalid_input_problem("One of the settings has an unexpected value.",
                                            "Reload Corvyn and try again."),
                read.error()));
        next = std::move(*read);
        // The record read back is sanitised before the recorded fields are copied over and before
        // the folder check.
        next.sanitize();
        // A patch never changes what only the launch and the frame-rate cap record.
        next.last_launch = old.last_launch;
        next.original_fps_cap = old.original_fps_cap;

        // Only a newly set or moved folder is checked on disk. Clearing it, or spelling the same
        // folder differently, skips the check. A failed check ends the patch before anything is
        // stored.
        if (next.roblox.install_dir &&
            (!old.roblox.install_dir || !same_install_folder(*old.roblox.install_dir, *next.roblox.install_dir))) {
            if (auto found = effects.check_install_folder(*next.roblox.install_dir); !found)
                return tl::unexpected(custom_folder_problem(found.error()));
        }

        // A revision comes back only if the store's revision still equals the one this pass read.
        // Otherwise the loop rebuilds from the newer record with the same patch.
        if (auto revision = store.replace_if_unchanged(next, current.revision)) {
            stored_revision = *revision;
            break;
        }
    }

    if (auto saved = config::save_settings(store); !saved) {
        // Keeping the unsaved record would leave start at sign-in, the keeper and the hotkey
        // out of line with it for good, since a later patch compares against it.
        (void)store.replace_if_unchanged(old, stored_revision);
        return tl::unexpected(std::move(saved.error()));
    }

    // The effects compare against the record of the pass that stored, not against any earlier
    // attempt.
    run_effects(old, next, effects);
    (void)config::emit_settings_changed(state.events(), next);
    return next;
}

}  // namespace corvyn::app
