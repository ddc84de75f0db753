#pragma once

// The main window's rules that live in the core (close, minimise, focus, bringing it forward,
// the tray icon's visibility), the setup step that runs once when the event loop starts, and
// quitting.

#include <filesystem>
#include <optional>
#include <stop_token>

#include "shell/shell.h"

namespace corvyn::app {

struct AppState;

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayId = "corvyn";

// Runs once on the main thread after the hidden main window exists. An error abandons the start.
tl::expected<void, std::string> setup_app(AppState& state, shell::Shell& shell);

// The size the main window takes on a small monitor (logical units), or nothing when it fits.
std::optional<shell::LogicalSize> fit_to_small_screen(const shell::Monitor& monitor);

// A close request is prevented unless the program is quitting.
void on_window_event(AppState& state, shell::Shell& shell, shell::WindowEvent& event);

void show_main_window(shell::Shell& shell);
// A few seconds after Roblox closed while the window stood aside for a launch: bring the window
// back, leave it, or quit, as general.whenRobloxCloses says. The Roblox process poller starts it on
// a thread of its own; a stop request ends the wait and the rule does nothing.
void handle_roblox_closed(AppState& state, shell::Shell& shell, std::stop_token stop = {});
void set_tray_visible(shell::Shell& shell, bool visible);

// Deletes the old browser-data folder and logs the outcome.
void remove_old_webview_data(const std::filesystem::path& folder);

// Marks the state as quitting, stops the workers, logs, flushes and asks the shell to exit 0.
void quit_app(AppState& state, shell::Shell& shell);
// The same steps, then the shell restarts into `program` with this process's arguments.
void restart_app(AppState& state, shell::Shell& shell, const std::filesystem::path& program);
// The shell's run events: on exit, stops what must not outlive the process.
void on_run_event(AppState& state, const shell::RunEvent& event);
// A second copy started: bring the window forward.
void on_second_instance(shell::Shell& shell);

}  // namespace corvyn::app
