/*
 * Wires the app into the desktop shell and decides what window, tray and Roblox events do.
 * setup_app runs the startup steps in a fixed order and returns at the first failure, leaving the
 * later steps undone. on_window_event and handle_roblox_closed read the current settings snapshot
 * to choose between hiding, minimising, showing or quitting. quit_app and restart_app share
 * quit_steps, which sets quitting so that later close requests are let through; on_run_event
 * performs its own shutdown steps when the run loop exits.
 */
#include "app/window_rules.h"

#include <algorithm>
#include <thread>

#include "app/app_state.h"
#include "app/presence.h"
#include "app/roblox_watch.h"
#include "app/builds_wiring.h"
#include "app/perf_wiring.h"
#include "app/shaders.h"
#include "core/logging.h"
#include "app/shortcuts.h"
#include "app/tray.h"
#include "app/tray_icon.h"
#include "app/self_update.h"
#include "roblox/builds.h"
#include "roblox/process.h"

namespace corvyn::app {

namespace {

const core::Logger lib_log{"corvyn_lib"};
const core::Logger rules_tray_log{"corvyn::tray"};
const core::Logger rules_state_log{"corvyn::state"};

}  // namespace

// A missing, zero or NaN scale gives nullopt. For 1920x1080 at scale 1.5 the logical size is
// 1280x720; the height is below 800, so the window becomes min(1280, max(1203.2, 940)) by min(720,
// max(662.4, 600)), which is 1203.2 by 662.4.
std::optional<shell::LogicalSize> fit_to_small_screen(const shell::Monitor& monitor) {
    if (!(monitor.scale > 0)) return std::nullopt;
    double w = monitor.width_px / monitor.scale;
    double h = monitor.height_px / monitor.scale;
    if (w >= 1220 && h >= 800) return std::nullopt;
    return shell::LogicalSize{std::min(w, std::max(0.94 * w, 940.0)),
                              std::min(h, std::max(0.92 * h, 600.0))};
}

// The order matters: Discord thread, tray, shader hotkey, old data cleanup, Roblox watcher,
// pruning, monitor fitting, then startup checks. An error from any step returns immediately.
tl::expected<void, std::string> setup_app(AppState& state, shell::Shell& shell) {
    if (auto started = start_discord_thread(state); !started) return started;

    shell::TrayConfig tray;
    tray.id = std::string(kTrayId);
    tray.tooltip = tray_tooltip_text(state);
    tray.icon_png = tray_icon_png();
    tray.menu = build_tray_menu(state);
    // Both callbacks hold references, so state and shell must outlive the tray.
    tray.on_menu = [&state, &shell](const std::string& id) { forward_tray_menu_event(state, shell, id); };
    tray.on_left_click = [&shell] { on_tray_icon_click(shell); };
    if (auto created = shell.create_tray(std::move(tray)); !created) return created;

    apply_shaders_hotkey(state, shell);

    std::filesystem::path old_browser_data = state.folders.cache / "roblox-web";
    std::error_code ec;
    // symlink_status makes a link count even when its target is gone; an error reading the status
    // counts as absent.
    if (std::filesystem::exists(std::filesystem::symlink_status(old_browser_data, ec))) {
        try {
            // Removal runs on a detached thread so setup doesn't wait for it; its outcome only
            // reaches the log.
            std::thread([old_browser_data] { remove_old_webview_data(old_browser_data); }).detach();
        } catch (const std::system_error&) {
            return tl::unexpected(std::string("failed to spawn thread"));
        }
    }

    // Follow a player that was already running at start; the poller then sees no change, so
    // no "Roblox started" is logged for it.
    if (state.roblox_running) attach_to_roblox(state, &shell);
    auto watcher = state.play_threads.spawn("corvyn-roblox", [&state, &shell](std::stop_token stop) {
        run_roblox_watcher(state, &shell, stop);
    });
    if (!watcher) return tl::unexpected(std::string("spawn roblox watcher"));

    // In the state's thread set, so the state is never torn down under a pruning still running.
    auto pruning = state.threads.spawn("corvyn-prune", [&state](std::stop_token) {
        roblox::prune_old_builds(prune_context(state));
    });
    if (!pruning) return tl::unexpected(std::string("failed to spawn thread"));

    if (auto monitor = shell.current_monitor(kMainWindow)) {
        // The display's refresh rate is known only now that the window exists; no command has
        // read the machine facts yet.
        if (auto hz = display_hz_from(monitor->refresh_hz)) state.system.display_hz = hz;
        // The window is resized and centred only when the monitor is smaller than 1220x800 logical
        // pixels.
        if (auto size = fit_to_small_screen(*monitor)) {
            shell.set_window_size(kMainWindow, *size);
            shell.center_window(kMainWindow);
        }
    }
    if (state.startup_checks) start_startup_checks(state);
    return {};
}

void on_window_event(AppState& state, shell::Shell& shell, shell::WindowEvent& event) {
    switch (event.kind) {
        // Once the window has had focus, a later minimise may hide it to the tray.
        case shell::WindowEventKind::FocusGained: state.launch_minimised = false; break;
        case shell::WindowEventKind::Resized: {
            if (!state.settings->snapshot().general.minimize_to_tray) break;
            // Without a tray icon a hidden window has no way back: it stays minimised.
            if (!shell.has_tray()) break;
            // While the app is still in its launch-minimised state, a minimise doesn't hide the
            // window.
            if (shell.is_minimized(event.label).value_or(false) && !state.launch_minimised)
                shell.hide_window(event.label);
            break;
        }
        case shell::WindowEventKind::CloseRequested: {
            // After quit_steps has set quitting, the close is not prevented and the window closes.
            if (state.quitting) break;
            event.prevent_close();
            auto visible = shell.is_visible(event.label);
            // Only a visible, non-minimised window has its state saved, so the geometry stored is
            // a usable one.
            if (visible && *visible && !shell.is_minimized(event.label).value_or(false))
                shell.save_window_state(event.label);
            auto behavior = state.settings->snapshot().general.close_behavior;
            if (behavior == config::CloseBehavior::Quit)
                quit_app(state, shell);
            else if (!shell.has_tray())
                shell.minimize_window(event.label);  // the page would hide it to a tray that isn't there
            else
                shell.emit("app://close-requested", "null");
            break;
        }
        default: break;
    }
}

void show_main_window(shell::Shell& shell) {
    set_tray_visible(shell, true);
    // The tray is made visible even when the main window doesn't exist.
    if (!shell.window_exists(kMainWindow)) return;
    shell.unminimize_window(kMainWindow);
    shell.show_window(kMainWindow);
    shell.focus_window(kMainWindow);
}

void handle_roblox_closed(AppState& state, shell::Shell& shell, std::stop_token stop) {
    // If the three-second wait returns false, nothing else happens.
    if (!state.clock->sleep_for(std::chrono::seconds(3), stop)) return;
    if (!roblox::roblox_player_pids(*state.processes).empty()) {
        // Back within the grace time: the choice waits for the next close.
        state.stepped_aside = true;
        return;
    }
    // The tray is shown before the chosen action, whichever one it is.
    set_tray_visible(shell, true);
    auto choice = state.settings->snapshot().general.when_roblox_closes;
    rules_state_log.info("Roblox closed; Corvyn will {}", config::enum_text(choice));
    switch (choice) {
        case config::WhenRobloxCloses::Show: show_main_window(shell); break;
        case config::WhenRobloxCloses::Stay: break;
        case config::WhenRobloxCloses::Quit: {
            // Quit unless the user is looking at the window; a failed query counts as not looking.
            bool looking = shell.window_exists(kMainWindow) &&
                           shell.is_visible(kMainWindow).value_or(false) &&
                           !shell.is_minimized(kMainWindow).value_or(true) &&
                           shell.is_focused(kMainWindow).value_or(false);
            if (!looking) quit_app(state, shell);
            break;
        }
    }
}

void set_tray_visible(shell::Shell& shell, bool visible) { shell.set_tray_visible(visible); }

// Failure is only logged; the caller runs this on a detached thread.
void remove_old_webview_data(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec)
        lib_log.warn("Couldn't remove the old Avatar page's browser data: {}", ec.message());
    else
        lib_log.info("Removed the old Avatar page's browser data");
}

namespace {

// quitting is set first so close requests made during shutdown go through; the log is flushed last
// so the quitting line is written.
void quit_steps(AppState& state) {
    state.quitting = true;
    stop_perf_monitor(state);
    stop_discord_presence(state);
    rules_tray_log.info("Corvyn is quitting");
    core::flush_log_sink();
}

}  // namespace

void quit_app(AppState& state, shell::Shell& shell) {
    quit_steps(state);
    shell.exit(0);
}

void restart_app(AppState& state, shell::Shell& shell, const std::filesystem::path& program) {
    quit_steps(state);
    std::vector<std::string> args;
    // The first argument is dropped because program is passed separately; the rest are passed
    // through unchanged.
    if (state.args.size() > 1) args.assign(state.args.begin() + 1, state.args.end());
    shell.restart(program, std::move(args));
}

void on_run_event(AppState& state, const shell::RunEvent& event) {
    if (event.kind != shell::RunEventKind::Exit) return;
    // A running build install stops at its next check; the shader overlay is only told to stop.
    stop_perf_monitor(state);
    signal_shader_thread_at_exit(state);
    stop_discord_presence(state);
    // Setting the flag only asks a running build install to stop; nothing waits for it here.
    state.build_cancel->store(true);
    core::flush_log_sink();
}

void on_second_instance(shell::Shell& shell) { show_main_window(shell); }

}  // namespace corvyn::app
