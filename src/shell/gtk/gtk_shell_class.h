/*
 * Implements the Shell interface on GTK and WebKit. Calls from any thread go through on_main,
 * which hands a task to the main thread's queue (tasks_ under queue_mutex_, drained by
 * drain_tasks) and waits for its result, or gives a fallback once stopped_ is set. Windows are
 * ShellWindow records owned by windows_. GTK signal handlers get a raw pointer to the record and
 * find the shell from data stored on the GtkWindow. Worker threads that answer late (page replies,
 * second starts) reach the shell only through the shared ReplyRoute, so they never hold a GtkShell
 * pointer of their own.
 */
#pragma once

// The GTK shell's class: the Shell interface on GTK over the tray icon, hotkeys, file dialogs
// and page view. Its members are defined by job: the run loop and the main thread's queue in
// gtk_shell.cpp, the interface in gtk_shell_class.cpp, the windows in gtk_shell_windows.cpp, the
// page's messages in gtk_shell_messages.cpp, the single instance in gtk_shell_instance.cpp.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "platform/linux/single_instance.h"
#include "platform/processes.h"
#include "shell/app_config.h"
#include "shell/gtk/hotkeys.h"
#include "shell/gtk/shell_window.h"
#include "shell/gtk/tray_icon.h"
#include "shell/shell.h"
#include "shell/window_state.h"

namespace corvyn::shell {

class GtkShell;

// Where late replies from worker threads go: the shell while it runs, nowhere afterwards.
struct ReplyRoute {
    // Held while a callback reads `shell` and posts to it, so the pointer can't be cleared between
    // the check and the post.
    std::mutex mutex;
    // Read only under the mutex; a callback that finds it null drops its work.
    GtkShell* shell = nullptr;
};

class GtkShell final : public Shell {
public:
    // Must be built on the thread that will run GTK: main_thread_ is taken at construction, and
    // on_main_thread compares against it.
    GtkShell(const AppConfig& config, const ShellOptions& options, ShellHooks hooks)
        : config_(config), options_(options), hooks_(std::move(hooks)),
          route_(std::make_shared<ReplyRoute>()) {
        // The std::mutex and atomic members make the class non-copyable, so this pointer stays the
        // shell's for its whole life.
        route_->shell = this;
    }

    // The run loop (gtk_shell.cpp).
    int run(int argc, char** argv);

    // ---- Shell (gtk_shell_class.cpp; the loop's part in gtk_shell.cpp)
    bool emit(std::string_view event, std::string payload_json) override;

    // Only the constructing thread counts as the main thread.
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    void post_to_main(std::function<void()> task) override;

    // False when there is no default GDK display or when it isn't X11 (display_is_x11 checks
    // both).
    bool has_display() const override {
        return display_is_x11();
    }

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
    bool set_window_effects(std::string_view label, std::vector<std::string>) override;
    bool set_zoom(std::string_view label, double factor) override;
    bool save_window_state(std::string_view label) override;

    tl::expected<void, std::string> create_tray(TrayConfig config) override;
    bool has_tray() const override { return tray_ != nullptr; }
    void set_tray_visible(bool visible) override;
    tl::expected<void, std::string> set_tray_tooltip(std::string tooltip) override;
    tl::expected<void, std::string> set_tray_menu(std::vector<TrayMenuItem> menu) override;

    tl::expected<void, std::string> register_hotkey(Shortcut shortcut,
                                                    std::function<void()> handler) override;
    tl::expected<void, std::string> unregister_hotkeys() override;

    void open_file_dialog(OpenDialogOptions options,
                          std::function<void(DialogChoice)> done) override;
    void save_file_dialog(SaveDialogOptions options,
                          std::function<void(DialogChoice)> done) override;

    tl::expected<void, std::string> open_url(std::string_view url) override;
    tl::expected<void, std::string> open_path(const std::filesystem::path& path) override;
    tl::expected<void, std::string> reveal_path(const std::filesystem::path& path) override;

    tl::expected<void, std::string> set_autostart(bool enabled) override;
    tl::expected<bool, std::string> autostart_enabled() override;

    void restart(const std::filesystem::path& program, std::vector<std::string> args) override;

    void exit(int code) override;

private:
    static constexpr std::string_view kStopped = "the shell has stopped";

    // ---- the main thread's queue (gtk_shell.cpp)
    static void run_task(const std::function<void()>& task);
    static gboolean drain_tasks(gpointer data);
    void stop();

    // Runs `fn` on the main thread and returns its result (or throws what it threw); `fallback`
    // once the shell stopped.
    template <typename T, typename F>
    T on_main(T fallback, F&& fn) {
        // Checked first so nothing is queued at all once the shell has stopped.
        if (stopped_) return fallback;
        std::optional<T> result;
        // `result` is captured by reference and read right after, so run_on_main must finish the
        // task before it returns.
        run_on_main([&] {
            // Checked again on the main thread: a stop that comes between queueing and running
            // leaves `result` empty, and the caller gets `fallback`.
            if (!stopped_) result.emplace(fn());
        });
        // An empty result (stopped, or the task skipped) yields the fallback.
        return result ? std::move(*result) : std::move(fallback);
    }

    template <typename F>
    bool with_window(std::string_view label, F&& action) {
        // False means the shell stopped or no window has this label; `action` runs only on a found
        // window, on the main thread.
        return on_main(false, [&] {
            auto* w = find(label);
            if (!w) return false;
            action(*w);
            return true;
        });
    }

    template <typename F>
    std::optional<bool> query(std::string_view label, F&& read) {
        // An empty optional covers both a missing window and a stopped shell; callers can't tell
        // them apart.
        return on_main(std::optional<bool>{}, [&]() -> std::optional<bool> {
            auto* w = find(label);
            if (!w) return std::nullopt;
            return read(*w);
        });
    }

    // ---- what the interface shares (gtk_shell_class.cpp)
    ShellWindow* find(std::string_view label);
    GtkWindow* parent_window();
    std::filesystem::path executable() const;
    tl::expected<void, std::string> launch_uri(const std::string& uri);

    // ---- the page's messages (gtk_shell_messages.cpp)
    std::function<void(bool, std::string)> reply_to(const std::string& label,
                                                    std::optional<uint64_t> id);
    void on_page_message(ShellWindow& w, const std::string& json);

    // ---- windows (gtk_shell_windows.cpp)
    void create_window(const WindowConfig& config, const WindowStates& saved_states);
    void raise(ShellWindow& w, WindowEventKind kind);
    void notify_page_resized(ShellWindow& w);
    static GtkShell* shell_of(GtkWidget* widget);
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data);
    static void on_destroy(GtkWidget* widget, gpointer data);
    static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data);
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
    static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer data);
    static gboolean on_focus_out(GtkWidget* widget, GdkEvent*, gpointer data);

    // ---- single instance (gtk_shell_instance.cpp)
    // Hands this copy's arguments to a running copy. True when this copy should end.
    bool hand_over_to_running_copy(int argc, char** argv);

    const AppConfig config_;
    ShellOptions options_;
    ShellHooks hooks_;
    // Shared with callbacks that may outlive the shell; they reach it only through the route's
    // mutex.
    std::shared_ptr<ReplyRoute> route_;

    // Set during construction; see the constructor.
    std::thread::id main_thread_ = std::this_thread::get_id();
    std::mutex queue_mutex_;
    std::deque<std::function<void()>> tasks_;
    bool wake_scheduled_ = false;
    // Atomic because worker threads and queued tasks read it outside the main loop.
    std::atomic<bool> stopped_{false};
    std::atomic<bool> loop_running_{false};
    std::atomic<bool> exit_requested_{false};
    std::atomic<int> exit_code_{0};
    // Set during shutdown so on_destroy doesn't call exit(0) again as each window goes.
    bool shutting_down_ = false;

    WebKitWebContext* context_ = nullptr;
    // The records are heap-owned so their addresses stay fixed: GTK signals and page handlers hold
    // raw pointers to them.
    std::vector<std::unique_ptr<ShellWindow>> windows_;
    // Destroyed windows' records are moved here and kept, so late signals from a dying web view
    // still find live, emptied handlers.
    std::vector<std::unique_ptr<ShellWindow>> closed_windows_;
    std::unique_ptr<TrayIcon> tray_;
    std::unique_ptr<Hotkeys> hotkeys_;
    std::unique_ptr<platform::InstanceGuard> guard_;
    std::optional<platform::StartRequest> restart_;
};

}  // namespace corvyn::shell
