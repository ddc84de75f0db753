#pragma once

// What the core asks of the desktop shell. The core reaches the shell only through this
// interface; the GTK/WebKitGTK implementation lives in gtk/, the headless one (tests, CI, the
// test host) in headless.h. Window operations name the window by its label ("main").

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.h"

namespace corvyn::shell {

struct Monitor {
    double width_px = 0;
    double height_px = 0;
    double scale = 1.0;  // logical = pixels / scale
    std::optional<std::uint32_t> refresh_hz{};  // when the display reports it
};

struct LogicalSize {
    double width = 0;
    double height = 0;
};

enum class WindowEventKind { FocusGained, FocusLost, Resized, CloseRequested, Other };

struct WindowEvent {
    std::string label;
    WindowEventKind kind = WindowEventKind::Other;
    // Close requests only: the handler keeps the window by calling prevent_close(); otherwise the
    // window closes, and with it the event loop when it was the last window.
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

struct TrayMenuItem {
    std::string id;  // empty for a separator
    std::string text;
    bool enabled = true;
    std::optional<bool> checked;          // a check item when set
    std::vector<TrayMenuItem> children{};  // a submenu when not empty
};

struct TrayConfig {
    std::string id;       // "corvyn"
    std::string tooltip;
    std::string icon_png;  // the icon's PNG bytes
    std::vector<TrayMenuItem> menu;
    std::function<void(const std::string& item_id)> on_menu;
    // A click of the left button, when the button comes up. The menu opens on the right button.
    std::function<void()> on_left_click;
};

// A global shortcut: modifiers and one main key named by its physical key code in the web's
// naming ("KeyS", "Digit1", "F9", "Backquote", "ArrowUp", "Numpad0", "NumpadAdd",
// "AudioVolumeUp", "MediaPlayPause", ...).
struct Shortcut {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool super = false;  // the Windows key
    std::string key;
    bool operator==(const Shortcut&) const = default;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct OpenDialogOptions {
    bool multiple = false;
    bool directory = false;
    std::string title;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;
};

struct SaveDialogOptions {
    std::string title;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;  // a file name or a full path
};

// What a file dialog chose: nothing when cancelled, else one or more paths (UTF-8 texts).
using DialogChoice = std::optional<std::vector<std::string>>;

// One call of a command from the page: a name, its JSON arguments, and a reply that must be
// answered exactly once (ok with a JSON text, or err with a JSON value text). The reply may be
// called from any thread.
struct CommandCall {
    std::string name;
    std::string args_json;
    std::function<void(bool ok, std::string json)> reply;
};

class Shell : public core::EventSink {
public:
    ~Shell() override = default;

    // --- threads
    virtual bool on_main_thread() const = 0;
    // Runs `task` on the main thread (at once when already there).
    virtual void post_to_main(std::function<void()> task) = 0;
    // Runs `task` on the main thread (at once when already there) and waits for it; what the
    // task throws is thrown again here. The caller must hold no lock the main thread may take.
    // A stop request ends the wait early, for a loop that may never run the task again (the
    // program is exiting): false then, and the task, which must own what it uses, may still run.
    bool run_on_main(const std::function<void()>& task, std::stop_token stop = {});

    // Whether the shell runs on a display where the windows of other processes can be found.
    // False means the no-display rule applies: every live process counts as having a visible
    // window, so nothing is ever taken for idle and ended.
    virtual bool has_display() const = 0;

    // --- windows (errors are reported as false / nullopt, and callers ignore them)
    virtual bool window_exists(std::string_view label) = 0;
    virtual bool show_window(std::string_view label) = 0;
    virtual bool hide_window(std::string_view label) = 0;
    virtual bool unminimize_window(std::string_view label) = 0;
    virtual bool minimize_window(std::string_view label) = 0;
    virtual bool toggle_maximize_window(std::string_view label) = 0;
    virtual bool focus_window(std::string_view label) = 0;
    // Raises the same close request as the system's close button (the window-event handler
    // decides whether the window closes).
    virtual bool request_close(std::string_view label) = 0;
    // Starts moving the window with the mouse (the left button is down on a drag region).
    virtual bool start_dragging(std::string_view label) = 0;
    virtual std::optional<bool> is_visible(std::string_view label) = 0;
    virtual std::optional<bool> is_minimized(std::string_view label) = 0;
    virtual std::optional<bool> is_maximized(std::string_view label) = 0;
    virtual std::optional<bool> is_focused(std::string_view label) = 0;
    virtual std::optional<Monitor> current_monitor(std::string_view label) = 0;
    virtual bool set_window_size(std::string_view label, LogicalSize size) = 0;
    virtual bool center_window(std::string_view label) = 0;
    // "dark", "light", or nothing to follow the system.
    virtual bool set_window_theme(std::string_view label, std::optional<std::string> theme) = 0;
    // Backdrop materials ("mica"); empty for none. A platform without the material shows a
    // stand-in for it, or keeps the request only.
    virtual bool set_window_effects(std::string_view label, std::vector<std::string> effects) = 0;
    // The web view's zoom factor (1 is 100 %).
    virtual bool set_zoom(std::string_view label, double factor) = 0;
    // Saves size, position and maximised state to ".window-state.json".
    virtual bool save_window_state(std::string_view label) = 0;

    // --- tray. Without a tray host the icon is not made and create_tray still succeeds;
    // has_tray() then answers false and the other tray calls do nothing.
    virtual tl::expected<void, std::string> create_tray(TrayConfig config) = 0;
    virtual bool has_tray() const = 0;
    virtual void set_tray_visible(bool visible) = 0;
    virtual tl::expected<void, std::string> set_tray_tooltip(std::string tooltip) = 0;
    virtual tl::expected<void, std::string> set_tray_menu(std::vector<TrayMenuItem> menu) = 0;

    // --- global shortcut. The handler runs on the main thread once per press; a held
    // combination counts as one press, and releases are not reported.
    virtual tl::expected<void, std::string> register_hotkey(Shortcut shortcut,
                                                            std::function<void()> handler) = 0;
    virtual tl::expected<void, std::string> unregister_hotkeys() = 0;

    // --- file dialogs (the page's pickers). `done` runs once, on the main thread.
    virtual void open_file_dialog(OpenDialogOptions options,
                                  std::function<void(DialogChoice)> done) = 0;
    virtual void save_file_dialog(SaveDialogOptions options,
                                  std::function<void(DialogChoice)> done) = 0;

    // --- opener: http/https links, and existing folders; files are never opened.
    virtual tl::expected<void, std::string> open_url(std::string_view url) = 0;
    virtual tl::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
    // Shows the entry in its folder.
    virtual tl::expected<void, std::string> reveal_path(const std::filesystem::path& path) = 0;

    // --- start at sign-in, with the arguments the shell was given ("--autostart")
    virtual tl::expected<void, std::string> set_autostart(bool enabled) = 0;
    virtual tl::expected<bool, std::string> autostart_enabled() = 0;

    // --- exit: ends the event loop; the process exits with `code`.
    virtual void exit(int code) = 0;
    // --- restart: ends the event loop like exit(0), then `program` starts with `args` (those after
    // the program's own path) and takes over the single-instance guard.
    virtual void restart(const std::filesystem::path& program, std::vector<std::string> args) = 0;
};

// What the core hands the shell's event loop.
enum class RunEventKind { Ready, Exit };

struct RunEvent {
    RunEventKind kind = RunEventKind::Ready;
    int exit_code = 0;  // Exit only
};

// What a second copy of the program handed over before it ended.
struct SecondStart {
    std::vector<std::string> args;
    std::string cwd;
};

struct ShellHooks {
    // Once, on the main thread, after the hidden main window exists and before any run event.
    // An error abandons the start.
    std::function<tl::expected<void, std::string>(Shell&)> setup;
    // Every window event, on the main thread.
    std::function<void(Shell&, WindowEvent&)> window_event;
    // The page's own commands (names without "plugin:"), on the main thread; the reply may come
    // later from any thread.
    std::function<void(CommandCall)> command;
    // Ready once the loop runs; Exit on the main thread right before the loop ends.
    std::function<void(Shell&, const RunEvent&)> run_event;
    // A second copy started; on the main thread.
    std::function<void(Shell&, const SecondStart&)> second_instance;
};

// A display's refresh rate given in millihertz, to the nearest hertz; none for 0 or less (the
// display doesn't tell).
std::optional<std::uint32_t> hz_from_millihertz(int millihertz);

// What the shell prints on standard error when the setup step fails and the start is abandoned.
std::string setup_failure_text(std::string_view error);

// How the program sets up the shell's facilities at start.
struct ShellOptions {
    // The window-state file (".window-state.json"); empty keeps no window state.
    std::filesystem::path window_state_file;
    // The arguments start at sign-in passes to the program.
    std::vector<std::string> autostart_args = {"--autostart"};
    // The program that start at sign-in starts; empty: the running executable.
    std::filesystem::path executable;
    bool single_instance = true;
};

}  // namespace corvyn::shell
