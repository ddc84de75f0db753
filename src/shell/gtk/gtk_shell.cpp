#include "shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "core/logging.h"
#include "platform/linux/single_instance.h"
#include "platform/processes.h"
#include "shell/autostart.h"
#include "shell/gtk/desktop_opener.h"
#include "shell/gtk/file_dialogs.h"
#include "shell/gtk/hotkeys.h"
#include "shell/gtk/page_view.h"
#include "shell/gtk/shell_window.h"
#include "shell/gtk/tray_icon.h"
#include "shell/opener.h"
#include "shell/page_bridge.h"
#include "shell/page_commands.h"
#include "shell/window_state.h"
#include "util/fs.h"
#include "util/json_writer.h"

namespace corvyn::shell {
namespace {

const core::Logger log{"corvyn::shell"};

class GtkShell;

// Where late replies from worker threads go: the shell while it runs, nowhere afterwards.
struct ReplyRoute {
    std::mutex mutex;
    GtkShell* shell = nullptr;
};

class GtkShell final : public Shell {
public:
    GtkShell(const AppConfig& config, const ShellOptions& options, ShellHooks hooks)
        : config_(config), options_(options), hooks_(std::move(hooks)), route_(std::make_shared<ReplyRoute>()) {
        route_->shell = this;
    }

    int run(int argc, char** argv);

    // ---- Shell
    bool emit(std::string_view event, std::string payload_json) override {
        if (stopped_) return false;
        auto script = event_script(event, payload_json);
        if (!script) return false;
        post_to_main([this, script = std::move(*script)] {
            if (stopped_) return;
            for (auto& w : windows_)
                if (w->view) run_page_script(w->view, script);
        });
        return true;
    }

    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    void post_to_main(std::function<void()> task) override {
        if (on_main_thread()) {
            run_task(task);
            return;
        }
        std::unique_lock lock(queue_mutex_);
        if (stopped_) {
            // The loop is gone; the task finds the shell stopped and touches nothing of GTK.
            lock.unlock();
            run_task(task);
            return;
        }
        tasks_.push_back(std::move(task));
        if (!wake_scheduled_) {
            wake_scheduled_ = true;
            g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::drain_tasks, this, nullptr);
        }
    }

    bool has_display() const override {
        return display_is_x11();
    }

    bool window_exists(std::string_view label) override {
        return on_main(false, [&] { return find(label) != nullptr; });
    }
    bool show_window(std::string_view label) override {
        return with_window(label, [](ShellWindow& w) {
            adopt_view(w);
            gtk_widget_show(w.window);
        });
    }
    bool hide_window(std::string_view label) override {
        return with_window(label, [](ShellWindow& w) { gtk_widget_hide(w.window); });
    }
    bool unminimize_window(std::string_view label) override {
        return with_window(label, [](ShellWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
    }
    bool minimize_window(std::string_view label) override {
        return with_window(label, [](ShellWindow& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
    }
    bool toggle_maximize_window(std::string_view label) override {
        return with_window(label, [](ShellWindow& w) {
            if (gtk_window_is_maximized(GTK_WINDOW(w.window)))
                gtk_window_unmaximize(GTK_WINDOW(w.window));
            else if (w.config->resizable && w.config->maximizable)
                gtk_window_maximize(GTK_WINDOW(w.window));
        });
    }
    bool focus_window(std::string_view label) override {
        return with_window(label, [](ShellWindow& w) {
            adopt_view(w);
            gtk_window_present(GTK_WINDOW(w.window));
        });
    }
    bool request_close(std::string_view label) override {
        // The same path as the system's close button: delete-event, then the window-event handler.
        return with_window(label, [](ShellWindow& w) { gtk_window_close(GTK_WINDOW(w.window)); });
    }
    bool start_dragging(std::string_view label) override {
        return with_window(label, [](ShellWindow& w) {
            GdkDisplay* display = gtk_widget_get_display(w.window);
            GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
            gint x = 0;
            gint y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
        });
    }
    std::optional<bool> is_visible(std::string_view label) override {
        return query(label, [](ShellWindow& w) { return static_cast<bool>(gtk_widget_get_visible(w.window)); });
    }
    std::optional<bool> is_minimized(std::string_view label) override {
        return query(label, [](ShellWindow& w) { return w.minimized; });
    }
    std::optional<bool> is_maximized(std::string_view label) override {
        return query(label, [](ShellWindow& w) {
            return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(w.window)));
        });
    }
    std::optional<bool> is_focused(std::string_view label) override {
        return query(label, [](ShellWindow& w) {
            return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w.window)));
        });
    }
    std::optional<Monitor> current_monitor(std::string_view label) override {
        return on_main(std::optional<Monitor>{}, [&]() -> std::optional<Monitor> {
            auto* w = find(label);
            if (!w) return std::nullopt;
            GdkWindow* gdk_window = gtk_widget_get_window(w->window);
            if (!gdk_window) return std::nullopt;
            GdkMonitor* monitor =
                gdk_display_get_monitor_at_window(gtk_widget_get_display(w->window), gdk_window);
            if (!monitor) return std::nullopt;
            GdkRectangle geometry;
            gdk_monitor_get_geometry(monitor, &geometry);
            const double scale = gdk_monitor_get_scale_factor(monitor);
            Monitor out{geometry.width * scale, geometry.height * scale, scale};
            out.refresh_hz = hz_from_millihertz(gdk_monitor_get_refresh_rate(monitor));
            return out;
        });
    }
    bool set_window_size(std::string_view label, LogicalSize size) override {
        return with_window(label, [size](ShellWindow& w) {
            const int width = static_cast<int>(std::lround(size.width));
            const int height = static_cast<int>(std::lround(size.height));
            gtk_window_resize(GTK_WINDOW(w.window), width, height);
            if (w.staging) gtk_window_resize(GTK_WINDOW(w.staging), width, height);
        });
    }
    bool center_window(std::string_view label) override {
        return with_window(label, [](ShellWindow& w) {
            GdkDisplay* display = gtk_widget_get_display(w.window);
            GdkWindow* gdk_window = gtk_widget_get_window(w.window);
            GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                             : gdk_display_get_primary_monitor(display);
            if (!monitor) monitor = gdk_display_get_monitor(display, 0);
            if (!monitor) return;
            GdkRectangle area;
            gdk_monitor_get_workarea(monitor, &area);
            int width = 0;
            int height = 0;
            gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
            gtk_window_move(GTK_WINDOW(w.window), area.x + (area.width - width) / 2,
                            area.y + (area.height - height) / 2);
        });
    }
    bool set_window_theme(std::string_view label, std::optional<std::string> theme) override {
        return with_window(label, [theme](ShellWindow&) {
            GtkSettings* settings = gtk_settings_get_default();
            if (!settings) return;
            if (theme)
                g_object_set(settings, "gtk-application-prefer-dark-theme", *theme == "dark", nullptr);
            else
                gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
        });
    }
    bool set_window_effects(std::string_view label, std::vector<std::string>) override {
        // No backdrop materials here; the window stays transparent as created.
        return with_window(label, [](ShellWindow&) {});
    }
    bool set_zoom(std::string_view label, double factor) override {
        return with_window(label, [factor](ShellWindow& w) {
            if (w.view) webkit_web_view_set_zoom_level(w.view, factor);
        });
    }
    bool save_window_state(std::string_view label) override {
        return on_main(false, [&] {
            auto* w = find(label);
            return w && save_state(*w, options_.window_state_file);
        });
    }

    tl::expected<void, std::string> create_tray(TrayConfig config) override {
        using Result = tl::expected<void, std::string>;
        return on_main(Result(tl::unexpected(std::string(kStopped))), [&]() -> Result {
            if (tray_) return tl::unexpected(std::string("the tray icon exists already"));
            if (!tray_host_present()) {
                log.info("No tray host; Corvyn runs without a tray icon");
                return {};
            }
            auto dir = platform::instance_dir();
            if (!dir) return tl::unexpected(dir.error());
            auto tray = TrayIcon::create(std::move(config), *dir);
            if (!tray) return tl::unexpected(tray.error());
            tray_ = std::move(*tray);
            return {};
        });
    }
    bool has_tray() const override { return tray_ != nullptr; }
    void set_tray_visible(bool visible) override {
        on_main(false, [&] {
            if (tray_) tray_->set_visible(visible);
            return true;
        });
    }
    tl::expected<void, std::string> set_tray_tooltip(std::string tooltip) override {
        using Result = tl::expected<void, std::string>;
        return on_main(Result(tl::unexpected(std::string(kStopped))), [&]() -> Result {
            if (tray_) tray_->set_tooltip(tooltip);
            return {};
        });
    }
    tl::expected<void, std::string> set_tray_menu(std::vector<TrayMenuItem> menu) override {
        using Result = tl::expected<void, std::string>;
        return on_main(Result(tl::unexpected(std::string(kStopped))), [&]() -> Result {
            if (tray_) tray_->set_menu(menu);
            return {};
        });
    }

    tl::expected<void, std::string> register_hotkey(Shortcut shortcut, std::function<void()> handler) override {
        using Result = tl::expected<void, std::string>;
        return on_main(Result(tl::unexpected(std::string(kStopped))), [&]() -> Result {
            if (!hotkeys_) hotkeys_ = std::make_unique<Hotkeys>();
            return hotkeys_->add(shortcut, std::move(handler));
        });
    }
    tl::expected<void, std::string> unregister_hotkeys() override {
        using Result = tl::expected<void, std::string>;
        return on_main(Result(tl::unexpected(std::string(kStopped))), [&]() -> Result {
            if (hotkeys_) hotkeys_->clear();
            return {};
        });
    }

    void open_file_dialog(OpenDialogOptions options, std::function<void(DialogChoice)> done) override {
        post_to_main([this, options = std::move(options), done = std::move(done)]() mutable {
            if (stopped_) return done(std::nullopt);
            show_open_dialog(parent_window(), options, std::move(done));
        });
    }
    void save_file_dialog(SaveDialogOptions options, std::function<void(DialogChoice)> done) override {
        post_to_main([this, options = std::move(options), done = std::move(done)]() mutable {
            if (stopped_) return done(std::nullopt);
            show_save_dialog(parent_window(), options, std::move(done));
        });
    }

    tl::expected<void, std::string> open_url(std::string_view url) override {
        if (auto ok = check_openable_link(url); !ok) return ok;
        return launch_uri(std::string(url));
    }
    tl::expected<void, std::string> open_path(const std::filesystem::path& path) override {
        if (auto ok = check_openable_folder(path); !ok) return ok;
        return launch_uri(file_uri(path));
    }
    tl::expected<void, std::string> reveal_path(const std::filesystem::path& path) override {
        if (auto ok = check_revealable_entry(path); !ok) return ok;
        if (show_in_file_manager(path)) return {};
        return launch_uri(file_uri(path.parent_path()));
    }

    tl::expected<void, std::string> set_autostart(bool enabled) override {
        auto dir = default_autostart_dir(platform::process_env());
        if (!dir) return tl::unexpected(dir.error());
        return set_autostart_entry(*dir, enabled, config_.product_name, executable(),
                                   options_.autostart_args);
    }
    tl::expected<bool, std::string> autostart_enabled() override {
        auto dir = default_autostart_dir(platform::process_env());
        if (!dir) return tl::unexpected(dir.error());
        return autostart_entry_exists(*dir);
    }

    void restart(const std::filesystem::path& program, std::vector<std::string> args) override {
        {
            std::lock_guard lock(queue_mutex_);
            platform::StartRequest request;
            request.program = program;
            request.arguments = std::move(args);
            restart_ = std::move(request);
        }
        exit(0);
    }

    void exit(int code) override {
        if (!exit_requested_.exchange(true)) exit_code_ = code;
        post_to_main([this] {
            if (loop_running_) gtk_main_quit();
        });
    }

private:
    static constexpr std::string_view kStopped = "the shell has stopped";

    static void run_task(const std::function<void()>& task) {
        try {
            task();
        } catch (const std::exception& e) {
            log.error("A task on the main thread failed: {}", e.what());
        } catch (...) {
            log.error("A task on the main thread failed");
        }
    }

    static gboolean drain_tasks(gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(self->queue_mutex_);
            batch.swap(self->tasks_);
            self->wake_scheduled_ = false;
        }
        for (auto& task : batch) run_task(task);
        return G_SOURCE_REMOVE;
    }

    // Runs `fn` on the main thread and returns its result (or throws what it threw); `fallback`
    // once the shell stopped.
    template <typename T, typename F>
    T on_main(T fallback, F&& fn) {
        if (stopped_) return fallback;
        std::optional<T> result;
        run_on_main([&] {
            if (!stopped_) result.emplace(fn());
        });
        return result ? std::move(*result) : std::move(fallback);
    }

    template <typename F>
    bool with_window(std::string_view label, F&& action) {
        return on_main(false, [&] {
            auto* w = find(label);
            if (!w) return false;
            action(*w);
            return true;
        });
    }

    template <typename F>
    std::optional<bool> query(std::string_view label, F&& read) {
        return on_main(std::optional<bool>{}, [&]() -> std::optional<bool> {
            auto* w = find(label);
            if (!w) return std::nullopt;
            return read(*w);
        });
    }

    ShellWindow* find(std::string_view label) {
        for (auto& w : windows_)
            if (w->label == label) return w.get();
        return nullptr;
    }

    GtkWindow* parent_window() {
        auto* w = find(kMainWindowLabel);
        return w ? GTK_WINDOW(w->window) : nullptr;
    }

    std::filesystem::path executable() const {
        if (!options_.executable.empty()) return options_.executable;
        std::error_code ec;
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path("corvyn") : self;
    }

    tl::expected<void, std::string> launch_uri(const std::string& uri) {
        using Result = tl::expected<void, std::string>;
        return on_main(Result(tl::unexpected(std::string(kStopped))), [&]() -> Result {
            return launch_default_for_uri(uri);
        });
    }

    void raise(ShellWindow& w, WindowEventKind kind) {
        if (!hooks_.window_event) return;
        WindowEvent event{w.label, kind};
        try {
            hooks_.window_event(*this, event);
        } catch (const std::exception& e) {
            log.error("The window-event handler failed: {}", e.what());
        }
    }

    void notify_page_resized(ShellWindow& w) {
        if (w.view) run_page_script(w.view, *event_script(kWindowResizedEvent, "null"));
    }

    // ---- the page's messages

    std::function<void(bool, std::string)> reply_to(const std::string& label, std::optional<uint64_t> id) {
        if (!id) return [](bool, std::string) {};
        auto answered = std::make_shared<std::atomic<bool>>(false);
        return [route = route_, label, id = *id, answered](bool ok, std::string json) {
            if (answered->exchange(true)) return;  // a second answer is a fault of its caller
            // Written (and checked) on the replying thread; the main thread only runs it.
            std::string script = reply_script(id, ok, json);
            std::lock_guard lock(route->mutex);
            if (!route->shell) return;
            GtkShell* shell = route->shell;
            shell->post_to_main([shell, label, script = std::move(script)] {
                if (shell->stopped_) return;
                if (auto* w = shell->find(label); w && w->view) run_page_script(w->view, script);
            });
        };
    }

    void on_page_message(ShellWindow& w, const std::string& json) {
        auto message = parse_page_message(json);
        if (!message) {
            log.warn("Ignored a page message: {}", message.error().text);
            if (message.error().id) {
                std::string text;
                json::append_escaped(text, message.error().text);
                reply_to(w.label, message.error().id)(false, std::move(text));
            }
            return;
        }
        CommandCall call{message->cmd, message->args_json, reply_to(w.label, message->id)};
        if (is_shell_command(call.name)) {
            handle_shell_command(*this, config_.permissions, w.label, PageContext::Local, std::move(call));
        } else if (hooks_.command) {
            try {
                hooks_.command(std::move(call));
            } catch (const std::exception& e) {
                log.error("The command handler failed: {}", e.what());
            }
        } else {
            std::string text;
            json::append_escaped(text, not_found_text(call.name));
            call.reply(false, std::move(text));
        }
    }

    // ---- windows

    void create_window(const WindowConfig& config, const WindowStates& saved_states) {
        auto w = std::make_unique<ShellWindow>();
        w->config = &config;
        w->label = config.label;
        GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        w->window = GTK_WIDGET(window);
        gtk_window_set_title(window, config.title.c_str());
        gtk_window_set_decorated(window, config.decorations);
        gtk_window_set_resizable(window, config.resizable);
        gtk_window_set_deletable(window, config.closable);
        gtk_window_set_accept_focus(window, config.focus);
        set_window_icon(window, config_.window_icon_png);
        if (config.transparent) {
            // An RGBA visual lets what the page doesn't paint show through.
            gtk_widget_set_app_paintable(w->window, TRUE);
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window)))
                gtk_widget_set_visual(w->window, visual);
        }
        if (config.min_width > 0 || config.min_height > 0) {
            GdkGeometry hints{};
            hints.min_width = static_cast<int>(std::lround(config.min_width));
            hints.min_height = static_cast<int>(std::lround(config.min_height));
            gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }

        std::optional<SavedWindow> saved;
        if (auto found = saved_states.find(config.label); found != saved_states.end()) saved = found->second;
        const auto geometry = initial_geometry(config, saved, monitor_rects());
        gtk_window_set_default_size(window, geometry.width, geometry.height);
        w->normal = SavedWindow{geometry.width, geometry.height, 0, 0, false};
        if (geometry.position) {
            gtk_window_move(window, geometry.position->x, geometry.position->y);
            w->normal.x = geometry.position->x;
            w->normal.y = geometry.position->y;
        } else if (geometry.center) {
            gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        }
        if (geometry.maximized) gtk_window_maximize(window);

        auto* raw = w.get();
        raw->handlers.on_message = [this, raw](std::string json) { on_page_message(*raw, json); };
        raw->handlers.on_outside_link = [this](std::string uri) {
            if (auto opened = open_url(uri); !opened) log.warn("Couldn't open {}: {}", uri, opened.error());
        };
        raw->view = create_page_view(context_, config_, config, &raw->handlers);
        gtk_widget_show(GTK_WIDGET(raw->view));
        raw->staging = gtk_offscreen_window_new();
        gtk_window_set_default_size(GTK_WINDOW(raw->staging), geometry.width, geometry.height);
        gtk_container_add(GTK_CONTAINER(raw->staging), GTK_WIDGET(raw->view));
        gtk_widget_show(raw->staging);

        g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
        g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), raw);
        g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
        g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
        g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
        g_object_set_data(G_OBJECT(window), "corvyn-shell", this);

        // Realised but not shown: the monitor can be asked before the page shows the window.
        gtk_widget_realize(w->window);
        if (config.visible) {
            adopt_view(*w);
            gtk_widget_show(w->window);
        }
        windows_.push_back(std::move(w));
    }

    static GtkShell* shell_of(GtkWidget* widget) {
        return static_cast<GtkShell*>(g_object_get_data(G_OBJECT(widget), "corvyn-shell"));
    }

    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* shell = shell_of(widget);
        auto* w = static_cast<ShellWindow*>(data);
        if (!shell->hooks_.window_event) return FALSE;
        WindowEvent event{w->label, WindowEventKind::CloseRequested};
        try {
            shell->hooks_.window_event(*shell, event);
        } catch (const std::exception& e) {
            log.error("The window-event handler failed: {}", e.what());
        }
        return event.close_prevented ? TRUE : FALSE;
    }

    static void on_destroy(GtkWidget* widget, gpointer data) {
        auto* shell = shell_of(widget);
        auto* w = static_cast<ShellWindow*>(data);
        w->window = nullptr;
        if (w->staging) gtk_widget_destroy(w->staging);  // the view was never shown
        w->staging = nullptr;
        w->view = nullptr;
        // The web view may still deliver a last signal while it is torn down, so the record
        // (and its handlers) stays alive, emptied, after it leaves the list.
        w->handlers = {};
        auto entry = std::find_if(shell->windows_.begin(), shell->windows_.end(),
                                  [w](const auto& e) { return e.get() == w; });
        if (entry != shell->windows_.end()) {
            shell->closed_windows_.push_back(std::move(*entry));
            shell->windows_.erase(entry);
        }
        // The last window closed: the program ends, as after a quit.
        if (shell->windows_.empty() && !shell->shutting_down_) shell->exit(0);
    }

    static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
        auto* shell = shell_of(widget);
        auto* w = static_cast<ShellWindow*>(data);
        const bool minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        const bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
        const bool changed = minimized != w->minimized || maximized != w->maximized;
        w->minimized = minimized;
        w->maximized = maximized;
        if (changed) {
            // A minimise is reported as a resize, as the core's rules expect.
            shell->raise(*w, WindowEventKind::Resized);
            shell->notify_page_resized(*w);
        }
        return FALSE;
    }

    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
        auto* shell = shell_of(widget);
        auto* w = static_cast<ShellWindow*>(data);
        const int width = event->width;
        const int height = event->height;
        if (!w->maximized && !w->minimized) {
            w->normal.width = width;
            w->normal.height = height;
            gtk_window_get_position(GTK_WINDOW(widget), &w->normal.x, &w->normal.y);
        }
        if (width != w->width || height != w->height) {
            w->width = width;
            w->height = height;
            shell->raise(*w, WindowEventKind::Resized);
            shell->notify_page_resized(*w);
        }
        return FALSE;
    }

    static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer data) {
        shell_of(widget)->raise(*static_cast<ShellWindow*>(data), WindowEventKind::FocusGained);
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget* widget, GdkEvent*, gpointer data) {
        shell_of(widget)->raise(*static_cast<ShellWindow*>(data), WindowEventKind::FocusLost);
        return FALSE;
    }

    // ---- single instance

    // Hands this copy's arguments to a running copy. True when this copy should end.
    bool hand_over_to_running_copy(int argc, char** argv) {
        if (!options_.single_instance) return false;
        auto dir = platform::instance_dir();
        if (!dir) {
            log.warn("Starting without the single-instance guard: {}", dir.error());
            return false;
        }
        platform::InstanceMessage message;
        for (int i = 0; i < argc; ++i) message.args.emplace_back(argv[i]);
        std::error_code ec;
        message.cwd = util::path_text(std::filesystem::current_path(ec));
        auto claim = platform::claim_single_instance(
            *dir, config_.identifier, message, [route = route_](platform::InstanceMessage m) {
                std::lock_guard lock(route->mutex);
                if (!route->shell) return;
                GtkShell* shell = route->shell;
                shell->post_to_main([shell, m = std::move(m)] {
                    if (shell->stopped_ || !shell->hooks_.second_instance) return;
                    shell->hooks_.second_instance(*shell, SecondStart{m.args, m.cwd});
                });
            },
            [](std::string_view text) { log.warn("{}", text); });
        if (!claim) {
            log.warn("Starting without the single-instance guard: {}", claim.error());
            return false;
        }
        if (std::holds_alternative<platform::HandedOver>(*claim)) return true;
        guard_ = std::move(std::get<std::unique_ptr<platform::InstanceGuard>>(*claim));
        return false;
    }

    void stop() {
        {
            std::lock_guard lock(queue_mutex_);
            stopped_ = true;
        }
        // Tasks that were waiting run now and find the shell stopped.
        drain_tasks(this);
    }

    const AppConfig config_;
    ShellOptions options_;
    ShellHooks hooks_;
    std::shared_ptr<ReplyRoute> route_;

    std::thread::id main_thread_ = std::this_thread::get_id();
    std::mutex queue_mutex_;
    std::deque<std::function<void()>> tasks_;
    bool wake_scheduled_ = false;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> loop_running_{false};
    std::atomic<bool> exit_requested_{false};
    std::atomic<int> exit_code_{0};
    bool shutting_down_ = false;

    WebKitWebContext* context_ = nullptr;
    std::vector<std::unique_ptr<ShellWindow>> windows_;
    std::vector<std::unique_ptr<ShellWindow>> closed_windows_;
    std::unique_ptr<TrayIcon> tray_;
    std::unique_ptr<Hotkeys> hotkeys_;
    std::unique_ptr<platform::InstanceGuard> guard_;
    std::optional<platform::StartRequest> restart_;
};

gboolean on_terminate(gpointer data) {
    static_cast<GtkShell*>(data)->exit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int GtkShell::run(int argc, char** argv) {
    main_thread_ = std::this_thread::get_id();
    if (hand_over_to_running_copy(argc, argv)) {
        log.info("Corvyn is already running; brought it forward");
        return 0;
    }
    // The window's class and the desktop's name for the program.
    g_set_prgname(config_.package_name.c_str());
    g_set_application_name(config_.product_name.c_str());
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "Corvyn couldn't open a display\n");
        return 1;
    }
    WindowStates saved;
    if (!options_.window_state_file.empty()) {
        auto loaded = load_window_states(options_.window_state_file);
        if (loaded)
            saved = std::move(*loaded);
        else
            log.warn("Couldn't read the saved window state: {}", loaded.error());
    }
    context_ = create_page_context(config_);
    for (const auto& window : config_.windows) create_window(window, saved);

    const guint term = g_unix_signal_add(SIGTERM, on_terminate, this);
    const guint interrupt = g_unix_signal_add(SIGINT, on_terminate, this);

    int code = 0;
    bool started = true;
    if (hooks_.setup) {
        tl::expected<void, std::string> ready;
        try {
            ready = hooks_.setup(*this);
        } catch (const std::exception& e) {
            ready = tl::unexpected(std::string(e.what()));
        }
        if (!ready) {
            std::fprintf(stderr, "%s\n", setup_failure_text(ready.error()).c_str());
            started = false;
            code = 1;
        }
    }
    if (started) {
        if (hooks_.run_event) {
            g_idle_add(
                [](gpointer data) -> gboolean {
                    auto* self = static_cast<GtkShell*>(data);
                    if (self->hooks_.run_event) self->hooks_.run_event(*self, RunEvent{RunEventKind::Ready, 0});
                    return G_SOURCE_REMOVE;
                },
                this);
        }
        if (!exit_requested_) {
            loop_running_ = true;
            gtk_main();
            loop_running_ = false;
        }
        // The window's place is saved on a close request only (the core asks for it there).
        code = exit_code_;
    }
    g_source_remove(term);
    g_source_remove(interrupt);
    stop();
    if (started && hooks_.run_event) hooks_.run_event(*this, RunEvent{RunEventKind::Exit, code});

    {
        std::lock_guard lock(route_->mutex);
        route_->shell = nullptr;
    }
    guard_.reset();
    hotkeys_.reset();
    tray_.reset();
    shutting_down_ = true;
    while (!windows_.empty()) {
        GtkWidget* window = windows_.back()->window;
        if (window)
            gtk_widget_destroy(window);  // on_destroy takes it out of the list
        else
            windows_.pop_back();
    }
    if (context_) g_object_unref(context_);
    context_ = nullptr;
    // Let the web views finish tearing down.
    for (int i = 0; i < 200 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
    // Started only now that the single-instance guard is released, so the new copy takes it over.
    std::optional<platform::StartRequest> restart;
    {
        std::lock_guard lock(queue_mutex_);
        restart = std::move(restart_);
    }
    if (restart) {
        std::error_code ec;
        restart->working_dir = std::filesystem::current_path(ec);
        if (auto started = platform::make_system_processes()->start(*restart); !started)
            log.error("Couldn't start the updated Corvyn: {}", started.error().text);
    }
    return code;
}

int run_gtk_shell(const AppConfig& config, const ShellOptions& options, ShellHooks hooks, int argc,
                  char** argv) {
    // The shell lives as long as the process: threads the program lets go may still reach it
    // after the loop has ended, and then find it stopped.
    static GtkShell* shell = nullptr;
    shell = new GtkShell(config, options, std::move(hooks));
    return shell->run(argc, argv);
}

}  // namespace corvyn::shell
