#pragma once

// The shell without a display, for tests, CI and the test host. It keeps the windows' state in
// memory, records every window, tray, hotkey, dialog, opener and start-at-sign-in operation as a
// JSON record, and answers every shell command the page may call.
//
// Threads: run() makes the calling thread the main thread and serves posted tasks there until
// exit(). Without run(), every thread counts as the main thread and posted tasks run at once.
//
// The records, in order, each an object whose first key is "op":
//   window operations    {"op": "show"|"hide"|"minimize"|"unminimize"|"toggle_maximize"|"focus"|
//                                "request_close"|"start_dragging"|"center", "label"}
//                        {"op": "set_size", "label", "width", "height"}
//                        {"op": "set_theme", "label", "theme": text or null}
//                        {"op": "set_effects", "label", "effects": [texts]}
//                        {"op": "set_zoom", "label", "factor"}
//                        {"op": "save_window_state", "label", "width", "height", "x", "y", "maximized"}
//                        {"op": "close", "label"}  (a close request nobody prevented)
//   window queries       {"op": "is_visible"|"is_minimized"|"is_maximized"|"is_focused"|
//                                "current_monitor", "label", "answer": value or null}
//                        (a monitor: {"widthPx", "heightPx", "scale", "refreshHz": number or null})
//   tray                 {"op": "tray_create", "id", "tooltip", "menu": [items], "created"}
//                        {"op": "tray_visible", "visible"} {"op": "tray_tooltip", "tooltip"}
//                        {"op": "tray_menu", "menu": [items]}
//                        items: {"id", "text", "enabled", "checked": bool or null, "children": [items]}
//   hotkeys              {"op": "hotkey_register", "shortcut": "Ctrl+Shift+KeyS"}
//                        {"op": "hotkeys_clear"}
//   dialogs              {"op": "dialog_open", "multiple", "directory", "title", "answer"}
//                        {"op": "dialog_save", "title", "defaultPath", "answer"}
//   opener               {"op": "open_url", "url"} {"op": "open_path", "path"} {"op": "reveal_path", "path"}
//   start at sign-in     {"op": "autostart", "enabled"}
//   exit                 {"op": "exit", "code"}
//   restart              {"op": "restart", "program", "args": [texts]}  (recorded only: the loop
//                        keeps running, so a test can still look at the state afterwards)
// An operation that failed carries "error" with its text.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_config.h"
#include "shell/shell.h"
#include "util/json.h"

namespace corvyn::shell {

struct HeadlessWindow {
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    double width = 0;
    double height = 0;
    int x = 0;
    int y = 0;
    std::optional<std::string> theme;
    std::vector<std::string> effects;
    double zoom = 1.0;
};

class HeadlessShell final : public Shell {
public:
    // The windows of the manifest, created as it says (the main window hidden).
    explicit HeadlessShell(const AppConfig& config = make_app_config(), ShellOptions options = {});
    ~HeadlessShell() override;

    // ---- the event loop
    void set_hooks(ShellHooks hooks);
    // Runs setup, the Ready event, then the posted tasks on the calling thread until exit();
    // then the Exit event. Returns the exit code (1 when setup failed).
    int run(ShellHooks hooks);
    std::optional<int> exit_code() const;

    // A call from the page of window `label`: shell commands through the permission table and the
    // shell, the program's own commands to the command hook ("Command x not found" without one).
    // Runs on the main thread; the reply may come from any thread.
    void handle_page_call(CommandCall call, std::string_view label = kMainWindowLabel);

    // ---- what tests see
    std::vector<json::Value> operations() const;
    std::vector<json::Value> operations_named(std::string_view op) const;
    std::string operations_json() const;  // a compact JSON array
    void clear_operations();

    struct Event {
        std::string name;
        std::string payload;
    };
    std::vector<Event> events() const;
    // Also hands every emitted event to `listener` (on the emitting thread).
    void set_event_listener(std::function<void(const Event&)> listener);

    std::optional<HeadlessWindow> window(std::string_view label) const;
    std::optional<TrayConfig> tray() const;
    bool tray_visible() const;
    std::vector<Shortcut> hotkeys() const;
    bool autostart() const;

    // ---- what tests do
    // Sets a window's state without recording it or raising events.
    void set_window(std::string_view label, const HeadlessWindow& state);
    void set_monitor(std::optional<Monitor> monitor);
    // Without a tray host the icon is not made (create_tray still succeeds).
    void set_tray_host(bool present);
    // Makes the operation named `op` fail with `error` until cleared: the expected-returning ones
    // return the error, the window queries answer nothing, the other window operations false.
    void fail(std::string op, std::string error);
    void clear_failures();
    // The answer of the next file dialog (FIFO); without one a dialog answers null.
    void queue_dialog_answer(DialogChoice answer);
    // A user's gestures: a click on a tray menu item, a left click on the icon, the hotkey.
    void click_tray_item(const std::string& id);
    void click_tray_icon();
    void press_hotkey();
    // A window event as the system would raise it.
    void raise_window_event(std::string_view label, WindowEventKind kind);

    // ---- Shell
    bool emit(std::string_view event, std::string payload_json) override;
    bool on_main_thread() const override;
    void post_to_main(std::function<void()> task) override;
    bool has_display() const override { return false; }

    bool window_exists(std::string_view label) override;
    bool show_window(std::string_view label) override;
    bool hide_window(std::string_view label) override;
    bool unminimize_window(std::string_view label) override;
    bool minimize_window(std::string_view label) override;
    bool toggle_maximize_window(std::string_view label) override;
    bool focus_window(std::string_view label) override;
    bool request_close(std::string_view label) override;
    bool start_dragging(std::string_view label) override;
    std::optional<bool> is_visible(std::string_view label) override;
    std::optional<bool> is_minimized(std::string_view label) override;
    std::optional<bool> is_maximized(std::string_view label) override;
    std::optional<bool> is_focused(std::string_view label) override;
    std::optional<Monitor> current_monitor(std::string_view label) override;
    bool set_window_size(std::string_view label, LogicalSize size) override;
    bool center_window(std::string_view label) override;
    bool set_window_theme(std::string_view label, std::optional<std::string> theme) override;
    bool set_window_effects(std::string_view label, std::vector<std::string> effects) override;
    bool set_zoom(std::string_view label, double factor) override;
    bool save_window_state(std::string_view label) override;

    tl::expected<void, std::string> create_tray(TrayConfig config) override;
    bool has_tray() const override;
    void set_tray_visible(bool visible) override;
    tl::expected<void, std::string> set_tray_tooltip(std::string tooltip) override;
    tl::expected<void, std::string> set_tray_menu(std::vector<TrayMenuItem> menu) override;

    tl::expected<void, std::string> register_hotkey(Shortcut shortcut,
                                                    std::function<void()> handler) override;
    tl::expected<void, std::string> unregister_hotkeys() override;

    void open_file_dialog(OpenDialogOptions options, std::function<void(DialogChoice)> done) override;
    void save_file_dialog(SaveDialogOptions options, std::function<void(DialogChoice)> done) override;

    tl::expected<void, std::string> open_url(std::string_view url) override;
    tl::expected<void, std::string> open_path(const std::filesystem::path& path) override;
    tl::expected<void, std::string> reveal_path(const std::filesystem::path& path) override;

    tl::expected<void, std::string> set_autostart(bool enabled) override;
    tl::expected<bool, std::string> autostart_enabled() override;

    void exit(int code) override;
    void restart(const std::filesystem::path& program, std::vector<std::string> args) override;

private:
    using Fields = std::vector<std::pair<std::string, json::Value>>;

    void record_locked(std::string op, Fields fields);
    std::optional<std::string> failure_locked(std::string_view op) const;
    HeadlessWindow* find_locked(std::string_view label);
    // A simple window operation: records it and changes the state; false for a missing window
    // or an injected failure. `events` are raised afterwards, outside the lock.
    bool window_op(std::string_view op, std::string_view label,
                   const std::function<std::vector<WindowEventKind>(HeadlessWindow&)>& change,
                   Fields fields = {});
    std::optional<bool> window_query(std::string_view op, std::string_view label,
                                     bool HeadlessWindow::*flag);
    void dispatch_window_events(std::string label, std::vector<WindowEventKind> kinds);
    void deliver_window_event(const std::string& label, WindowEventKind kind);
    void emit_resized_locked(std::string_view label, const HeadlessWindow& w);
    // Records an opener call under `op` with its `key` and `value`; an injected failure replaces
    // a check that passed.
    tl::expected<void, std::string> record_opener(std::string_view op, std::string_view key, std::string value,
                                                  tl::expected<void, std::string> checked);

    const AppConfig config_;
    const ShellOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    ShellHooks hooks_;
    std::map<std::string, HeadlessWindow, std::less<>> windows_;
    std::vector<json::Value> operations_;
    std::vector<Event> events_;
    std::function<void(const Event&)> event_listener_;
    std::optional<Monitor> monitor_ = Monitor{1920, 1080, 1.0};
    bool tray_host_ = true;
    std::optional<TrayConfig> tray_;
    bool tray_visible_ = true;
    std::vector<std::pair<Shortcut, std::function<void()>>> hotkeys_;
    std::map<std::string, std::string, std::less<>> failures_;
    std::deque<DialogChoice> dialog_answers_;
    bool autostart_ = false;

    bool running_ = false;
    std::thread::id main_thread_;
    std::deque<std::function<void()>> tasks_;
    std::optional<int> exit_code_;
};

}  // namespace corvyn::shell
