#include "shell/gtk/shell_window.h"

#include "core/logging.h"

namespace corvyn::shell {
namespace {

const core::Logger log{"corvyn::shell"};

}  // namespace

void adopt_view(ShellWindow& w) {
    if (!w.staging) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_reparent(GTK_WIDGET(w.view), w.window);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_destroy(w.staging);
    w.staging = nullptr;
}

void set_window_icon(GtkWindow* window, const std::string& icon_png) {
    if (icon_png.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    const auto* bytes = reinterpret_cast<const guchar*>(icon_png.data());
    const bool written = gdk_pixbuf_loader_write(loader, bytes, icon_png.size(), &error);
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
    if (state_file.empty()) return true;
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
