/*
 * Implements GtkShell's public operations on top of its main-thread task queue. Window calls look
 * up a ShellWindow by label and do their GTK work through with_window, query or on_main. on_main
 * takes, as its first argument, the result to give back when the work doesn't run; here that is
 * false or an error built from kStopped. Events become page scripts that are posted to every
 * window's view. Tray, hotkey, dialog, opener and autostart calls hand off to their own modules.
 * The openers check their target first and then launch on the main thread.
 */
#include "shell/gtk/gtk_shell_class.h"

#include <cmath>

#include "core/logging.h"
#include "platform/environment.h"
#include "shell/autostart.h"
#include "shell/gtk/desktop_opener.h"
#include "shell/gtk/file_dialogs.h"
#include "shell/gtk/page_view.h"
#include "shell/opener.h"
#include "shell/page_bridge.h"

namespace corvyn::shell {
namespace {

const core::Logger log{"corvyn::shell"};

}  // namespace

bool GtkShell::emit(std::string_view event, std::string payload_json) {
    // Returns early so no script is built after stopping. The posted task checks again, because
    // the shell can stop between posting and running.
    if (stopped_) return false;
    auto script = event_script(event, payload_json);
    // An event that can't be turned into a script returns false, and nothing is posted.
    if (!script) return false;
    post_to_main([this, script = std::move(*script)] {
        if (stopped_) return;
        // Windows without a web view are skipped.
        for (auto& w : windows_)
            if (w->view) run_page_script(w->view, script);
    });
    return true;
}

bool GtkShell::window_exists(std::string_view label) {
    // The lookup goes through on_main, like every other use of windows_ in this file.
    return on_main(false, [&] { return find(label) != nullptr; });
}

bool GtkShell::show_window(std::string_view label) {
    return with_window(label, [](ShellWindow& w) {
        adopt_view(w);
        gtk_widget_show(w.window);
    });
}

bool GtkShell::hide_window(std::string_view label) {
    return with_window(label, [](ShellWindow& w) { gtk_widget_hide(w.window); });
}

bool GtkShell::unminimize_window(std::string_view label) {
    return with_window(label, [](ShellWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}

bool GtkShell::minimize_window(std::string_view label) {
    return with_window(label, [](ShellWindow& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
}

bool GtkShell::toggle_maximize_window(std::string_view label) {
    return with_window(label, [](ShellWindow& w) {
        // Unmaximizing always works, but maximizing happens only when the window's config allows
        // both resizing and maximizing.
        if (gtk_window_is_maximized(GTK_WINDOW(w.window)))
            gtk_window_unmaximize(GTK_WINDOW(w.window));
        else if (w.config->resizable && w.config->maximizable)
            gtk_window_maximize(GTK_WINDOW(w.window));
    });
}

bool GtkShell::focus_window(std::string_view label) {
    return with_window(label, [](ShellWindow& w) {
        adopt_view(w);
        gtk_window_present(GTK_WINDOW(w.window));
    });
}

bool GtkShell::request_close(std::string_view label) {
    // The same path as the system's close button: delete-event, then the window-event handler.
    return with_window(label, [](ShellWindow& w) { gtk_window_close(GTK_WINDOW(w.window)); });
}

bool GtkShell::start_dragging(std::string_view label) {
    return with_window(label, [](ShellWindow& w) {
        // The drag starts at the pointer's current screen position, as a left-button (button 1)
        // drag.
        GdkDisplay* display = gtk_widget_get_display(w.window);
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        gint x = 0;
        gint y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
    });
}

std::optional<bool> GtkShell::is_visible(std::string_view label) {
    return query(label, [](ShellWindow& w) { return static_cast<bool>(gtk_widget_get_visible(w.window)); });
}

std::optional<bool> GtkShell::is_minimized(std::string_view label) {
    // Read from the ShellWindow's stored flag rather than asked of GTK.
    return query(label, [](ShellWindow& w) { return w.minimized; });
}

std::optional<bool> GtkShell::is_maximized(std::string_view label) {
    return query(label, [](ShellWindow& w) {
        return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(w.window)));
    });
}

std::optional<bool> GtkShell::is_focused(std::string_view label) {
    return query(label, [](ShellWindow& w) {
        return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w.window)));
    });
}

std::optional<Monitor> GtkShell::current_monitor(std::string_view label) {
    return on_main(std::optional<Monitor>{}, [&]() -> std::optional<Monitor> {
        auto* w = find(label);
        // Gives no value for an unknown label, for a window not yet realized, or when GDK finds no
        // monitor for it.
        if (!w) return std::nullopt;
        GdkWindow* gdk_window = gtk_widget_get_window(w->window);
        if (!gdk_window) return std::nullopt;
        GdkMonitor* monitor =
            gdk_display_get_monitor_at_window(gtk_widget_get_display(w->window), gdk_window);
        if (!monitor) return std::nullopt;
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        const double scale = gdk_monitor_get_scale_factor(monitor);
        // GDK's geometry is in logical pixels, so multiplying by the scale gives device pixels:
        // 1920×1080 at scale 2 reports 3840×2160.
        Monitor out{geometry.width * scale, geometry.height * scale, scale};
        // GDK reports the rate in millihertz, for example 59940 for 59.94 Hz.
        out.refresh_hz = hz_from_millihertz(gdk_monitor_get_refresh_rate(monitor));
        return out;
    });
}

bool GtkShell::set_window_size(std::string_view label, LogicalSize size) {
    return with_window(label, [size](ShellWindow& w) {
        // Sizes are rounded to the nearest pixel, so 800.6 becomes 801. The staging window, when
        // there is one, gets the same size.
        const int width = static_cast<int>(std::lround(size.width));
        const int height = static_cast<int>(std::lround(size.height));
        gtk_window_resize(GTK_WINDOW(w.window), width, height);
        if (w.staging) gtk_window_resize(GTK_WINDOW(w.staging), width, height);
    });
}

bool GtkShell::center_window(std::string_view label) {
    return with_window(label, [](ShellWindow& w) {
        GdkDisplay* display = gtk_widget_get_display(w.window);
        GdkWindow* gdk_window = gtk_widget_get_window(w.window);
        // Before the window is realized there is no GdkWindow, so the primary monitor is used,
        // then monitor 0. With no monitor at all the window stays where it is.
        GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                         : gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return;
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
        // Centres within the work area using integer division: an 800-wide window in a work area
        // at x=0 that is 1920 wide moves to x=560.
        gtk_window_move(GTK_WINDOW(w.window), area.x + (area.width - width) / 2,
                        area.y + (area.height - height) / 2);
    });
}

bool GtkShell::set_window_theme(std::string_view label, std::optional<std::string> theme) {
    return with_window(label, [theme](ShellWindow& w) {
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings) return;
        // The dark preference lives in the process-wide default GtkSettings, so it affects every
        // window, not just the labelled one. `dark` turns it on, any other string turns it off,
        // and no value resets it to the default.
        if (theme)
            g_object_set(settings, "gtk-application-prefer-dark-theme", *theme == "dark", nullptr);
        else
            gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
        paint_backdrop(w);  // the material's tint follows the theme
    });
}

bool GtkShell::set_window_effects(std::string_view label, std::vector<std::string> effects) {
    return with_window(label, [effects = std::move(effects)](ShellWindow& w) {
        // The effects are stored on the window before repainting, so the theme setter's repaint
        // uses them too.
        w.effects = effects;
        paint_backdrop(w);
    });
}

bool GtkShell::set_zoom(std::string_view label, double factor) {
    return with_window(label, [factor](ShellWindow& w) {
        if (w.view) webkit_web_view_set_zoom_level(w.view, factor);
    });
}

bool GtkShell::save_window_state(std::string_view label) {
    return on_main(false, [&] {
        auto* w = find(label);
        // False when the label is unknown or the state couldn't be saved to the state file.
        return w && save_state(*w, options_.window_state_file);
    });
}

tl::expected<void, std::string> GtkShell::create_tray(TrayConfig config) {
    using Result = tl::expected<void, std::string>;
    return on_main(Result(tl::unexpected(std::string(kStopped))), [&]() -> Result {
        // Only one tray icon may exist.
        if (tray_) return tl::unexpected(std::string("the tray icon exists already"));
        // A desktop without a tray host counts as success. tray_ stays empty, so the later tray
        // setters do nothing.
        if (!tray_host_present()) {
            log.info("No tray host; Corvyn runs without a tray icon");
            return {};
        }
        auto dir = platform::instance_dir();
        if (!dir) return tl::unexpected(dir.error());
        // The icon is created with the per-instance folder from platform::instance_dir, and that
        // folder's error is returned if it can't be found.
        auto tray = TrayIcon::create(std::move(config), *dir);
        if (!tray) return tl::unexpected(tray.error());
        tray_ = std::move(*tray);
        return {};
    });
}

void GtkShell::set_tray_visible(bool visible) {
    // The result is discarded; with no tray this does nothing.
    on_main(false, [&] {
        if (tray_) tray_->set_visible(visible);
        return true;
    });
}

tl::expected<void, std::string> GtkShell::set_tray_tooltip(std::string tooltip) {
    using Result = tl::expected<void, std::string>;
    return on_main(Result(tl::unexpected(std::string(kStopped))), [&]() -> Result {
        if (tray_) tray_->set_tooltip(tooltip);
        return {};
    });
}

tl::expected<void, std::string> GtkShell::set_tray_menu(std::vector<TrayMenuItem> menu) {
    using Result = tl::expected<void, std::string>;
    return on_main(Result(tl::unexpected(std::string(kStopped))), [&]() -> Result {
        if (tray_) tray_->set_menu(menu);
        return {};
    });
}

tl::expected<void, std::string> GtkShell::register_hotkey(Shortcut shortcut,
                                                          std::function<void()> handler) {
    using Result = tl::expected<void, std::string>;
    return on_main(Result(tl::unexpected(std::string(kStopped))), [&]() -> Result {
        // The Hotkeys object is created on the first registration, and add's own result is passed
        // back.
        if (!hotkeys_) hotkeys_ = std::make_unique<Hotkeys>();
        return hotkeys_->add(shortcut, std::move(handler));
    });
}

tl::expected<void, std::string> GtkShell::unregister_hotkeys() {
    using Result = tl::expected<void, std::string>;
    return on_main(Result(tl::unexpected(std::string(kStopped))), [&]() -> Result {
        // Clears the shortcuts but keeps the Hotkeys object for later registrations.
        if (hotkeys_) hotkeys_->clear();
        return {};
    });
}

void GtkShell::open_file_dialog(OpenDialogOptions options, std::function<void(DialogChoice)> done) {
    post_to_main([this, options = std::move(options), done = std::move(done)]() mutable {
        // Once stopped, the callback still gets an answer: no choice.
        if (stopped_) return done(std::nullopt);
        // The parent is null when there is no main window.
        show_open_dialog(parent_window(), options, std::move(done));
    });
}

void GtkShell::save_file_dialog(SaveDialogOptions options, std::function<void(DialogChoice)> done) {
    post_to_main([this, options = std::move(options), done = std::move(done)]() mutable {
        if (stopped_) return done(std::nullopt);
        show_save_dialog(parent_window(), options, std::move(done));
    });
}

tl::expected<void, std::string> GtkShell::open_url(std::string_view url) {
    // A link that fails the check is refused before anything launches.
    if (auto ok = check_openable_link(url); !ok) return ok;
    return launch_uri(std::string(url));
}

tl::expected<void, std::string> GtkShell::open_path(const std::filesystem::path& path) {
    if (auto ok = check_openable_folder(path); !ok) return ok;
    // The address comes from file_uri, so a relative path gives an empty address.
    return launch_uri(file_uri(path));
}

tl::expected<void, std::string> GtkShell::reveal_path(const std::filesystem::path& path) {
    if (auto ok = check_revealable_entry(path); !ok) return ok;
    // When the file manager doesn't answer the request, the containing folder is opened instead:
    // `/tmp/a.txt` opens `/tmp`.
    if (show_in_file_manager(path)) return {};
    return launch_uri(file_uri(path.parent_path()));
}

tl::expected<void, std::string> GtkShell::set_autostart(bool enabled) {
    // The folder is worked out from the environment again on every call.
    auto dir = default_autostart_dir(platform::process_env());
    if (!dir) return tl::unexpected(dir.error());
    // The product name becomes the entry's Name, and the arguments are those set in the shell
    // options.
    return set_autostart_entry(*dir, enabled, config_.product_name, executable(),
                               options_.autostart_args);
}

tl::expected<bool, std::string> GtkShell::autostart_enabled() {
    auto dir = default_autostart_dir(platform::process_env());
    if (!dir) return tl::unexpected(dir.error());
    // Reports true only when a regular file named kAutostartFileName is in that folder.
    return autostart_entry_exists(*dir);
}

ShellWindow* GtkShell::find(std::string_view label) {
    // Returns the first window with a matching label, or null.
    for (auto& w : windows_)
        if (w->label == label) return w.get();
    return nullptr;
}

GtkWindow* GtkShell::parent_window() {
    // Dialogs are parented to the main window; without one they get a null parent.
    auto* w = find(kMainWindowLabel);
    return w ? GTK_WINDOW(w->window) : nullptr;
}

std::filesystem::path GtkShell::executable() const {
    // An executable set in the options wins. Otherwise the /proc/self/exe link is read, and if
    // that fails the bare name `corvyn` is used.
    if (!options_.executable.empty()) return options_.executable;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("corvyn") : self;
}

tl::expected<void, std::string> GtkShell::launch_uri(const std::string& uri) {
    using Result = tl::expected<void, std::string>;
    // The GIO launch runs on the main thread, as the opener requires.
    return on_main(Result(tl::unexpected(std::string(kStopped))), [&]() -> Result {
        return launch_default_for_uri(uri);
    });
}

}  // namespace corvyn::shell
