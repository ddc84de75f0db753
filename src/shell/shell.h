#pragma once

// What the core asks of the desktop shell. The core reaches the shell only through this
// interface; the GTK/WebKitGTK implementation lives in gtk/, the headless one (tests, CI, the
// test host) in headless.h. Window operations name the window by its label ("main").

#include <tl/expected.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/event_sink.h"

namespace corvyn::shell {

struct Monitor {
    double width_px = 0;
    double height_px = 0;
    double scale = 1.0;  // logical = pixels / scale
};

struct LogicalSize {
    double width = 0;
    double height = 0;
};

enum class WindowEventKind { FocusGained, FocusLost, Resized, CloseRequested, Other };

struct WindowEvent {
    std::string label;
    WindowEventKind kind = WindowEventKind::Other;
};

struct TrayMenuItem {
    std::string id;  // empty for a separator
    std::string text;
    bool enabled = true;
    std::optional<bool> checked;  // a check item when set
};

struct TrayConfig {
    std::string id;       // "corvyn"
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void()> on_left_click;
};

// One call of a command from the page: a name, its JSON arguments, and a reply that must be
// answered exactly once (ok with a JSON text, or err with a JSON value text).
struct CommandCall {
    std::string name;
    std::string args_json;
    std::function<void(bool ok, std::string json)> reply;
};

class Shell : public EventSink {
public:
    ~Shell() override = default;

    // --- threads
    virtual bool on_main_thread() const = 0;
    // Runs `task` on the main thread (at once when already there).
    virtual void post_to_main(std::function<void()> task) = 0;
    // Runs `task` on the main thread and waits for it (the caller must hold no lock the main
    // thread may take).
    void run_on_main(const std::function<void()>& task);

    // --- windows (errors are reported as false / nullopt, and callers ignore them)
    virtual bool window_exists(std::string_view label) = 0;
    virtual bool show_window(std::string_view label) = 0;
    virtual bool hide_window(std::string_view label) = 0;
    virtual bool unminimize_window(std::string_view label) = 0;
    virtual bool minimize_window(std::string_view label) = 0;
    virtual bool focus_window(std::string_view label) = 0;
    virtual std::optional<bool> is_visible(std::string_view label) = 0;
    virtual std::optional<bool> is_minimized(std::string_view label) = 0;
    virtual std::optional<bool> is_focused(std::string_view label) = 0;
    virtual std::optional<Monitor> current_monitor(std::string_view label) = 0;
    virtual bool set_window_size(std::string_view label, LogicalSize size) = 0;
    virtual bool center_window(std::string_view label) = 0;
    // Saves size, position and maximised state to ".window-state.json".
    virtual bool save_window_state(std::string_view label) = 0;

    // --- tray
    virtual tl::expected<void, std::string> create_tray(TrayConfig config) = 0;
    virtual void set_tray_visible(bool visible) = 0;
    virtual void set_tray_tooltip(std::string tooltip) = 0;
    virtual void set_tray_menu(std::vector<TrayMenuItem> menu) = 0;

    // --- global shortcut
    virtual tl::expected<void, std::string> register_hotkey(std::string accelerator,
                                                            std::function<void()> handler) = 0;
    virtual void unregister_hotkeys() = 0;

    // --- opener, start at sign-in
    virtual tl::expected<void, std::string> open_url(std::string_view url) = 0;
    virtual tl::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
    virtual tl::expected<void, std::string> reveal_path(const std::filesystem::path& path) = 0;
    virtual tl::expected<void, std::string> set_autostart(bool enabled) = 0;
    virtual tl::expected<bool, std::string> autostart_enabled() = 0;

    // --- exit: ends the event loop; the process exits with `code`.
    virtual void exit(int code) = 0;
};

}  // namespace corvyn::shell
