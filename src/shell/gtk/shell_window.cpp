/*
 * Carries out the work on a single window of the GTK shell. It moves a staged view into its
 * window, picks the view's backdrop colour from the requested effects and the GTK theme, decodes
 * PNG bytes into a window icon, lists monitor work areas and saves a window's geometry through
 * store_window_state. Each function acts only on the ShellWindow or GTK object it is given.
 * adopt_view clears staging, so a second call does nothing. save_state reads size and position
 * from GTK only while the window is in its normal state, and otherwise keeps the remembered normal
 * geometry.
 */
#include "shell/gtk/shell_window.h"

#include <algorithm>

#include "core/logging.h"

namespace corvyn::shell {
namespace {

const core::Logger log{"corvyn::shell"};

// Dark when GTK's prefer-dark setting is on or the theme name ends in "-dark" or ":dark":
// "Adwaita-dark" counts, "Adwaita" does not. With no settings object the answer is light.
bool prefers_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme_name, nullptr);
    // g_object_get hands back a string that must be g_free'd, so it is copied into a std::string
    // before the free and the suffix checks run on the copy.
    const std::string name = theme_name ? theme_name : "";
    g_free(theme_name);
    return dark || name.ends_with("-dark") || name.ends_with(":dark");
}

}  // namespace

void adopt_view(ShellWindow& w) {
    // Only the first call does the move: staging is cleared at the end, so later calls return
    // here.
    if (!w.staging) return;
    // gtk_widget_reparent is deprecated in GTK 3; the macros silence the warning for this one call
    // only.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_reparent(GTK_WIDGET(w.view), w.window);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_destroy(w.staging);
    w.staging = nullptr;
}

void paint_backdrop(ShellWindow& w) {
    // Only transparent windows get a backdrop; the others keep the view's own background.
    if (!w.view || !w.config || !w.config->transparent) return;
    const bool mica = std::ranges::find(w.effects, "mica") != w.effects.end();
    // Without mica the colour stays fully transparent (alpha 0), so the window shows through where
    // the page paints nothing.
    GdkRGBA colour{0, 0, 0, 0};
    if (mica) {
        // Windows 11's solid Mica fallback: #202020 dark, #F3F3F3 light.
        const double level = prefers_dark() ? 0x20 / 255.0 : 0xF3 / 255.0;
        colour = GdkRGBA{level, level, level, 1};
    }
    webkit_web_view_set_background_color(w.view, &colour);
}

void set_window_icon(GtkWindow* window, const std::string& icon_png) {
    if (icon_png.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    const auto* bytes = reinterpret_cast<const guchar*>(icon_png.data());
    const bool written = gdk_pixbuf_loader_write(loader, bytes, icon_png.size(), &error);
    // Close runs in every case to finish the loader, but its error is collected only after a
    // successful write, so an error the write already stored in `error` is not overwritten.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    if (written && closed) {
        gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
    } else {
        log.warn("failed to load the default window icon from the application icon resource: {}",
                 error ? error->message : "unreadable picture");
    }
    if (error) g_error_free(error);
    g_object_unref(loader);
}

std::vector<ScreenRect> monitor_rects() {
    std::vector<ScreenRect> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        out.push_back({area.x, area.y, area.width, area.height});
    }
    return out;
}

bool save_state(ShellWindow& w, const std::filesystem::path& state_file) {
    // An empty path means no state is kept, and that counts as success.
    if (state_file.empty()) return true;
    // Starting from the remembered normal geometry means a maximised or minimised window saves the
    // size and place it returns to, not its current one.
    SavedWindow state = w.normal;
    state.maximized = gtk_window_is_maximized(GTK_WINDOW(w.window));
    if (!state.maximized && !w.minimized) {
        gtk_window_get_size(GTK_WINDOW(w.window), &state.width, &state.height);
        gtk_window_get_position(GTK_WINDOW(w.window), &state.x, &state.y);
    }
    auto stored = store_window_state(state_file, w.label, state);
    if (!stored) log.warn("Couldn't save the window's size and position: {}", stored.error());
    return stored.has_value();
}

}  // namespace corvyn::shell
