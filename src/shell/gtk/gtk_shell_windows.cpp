// The GTK shell's windows: creating them, and the GTK signals that report on them.

#include "shell/gtk/gtk_shell_class.h"

#include <algorithm>
#include <cmath>

#include "core/logging.h"
#include "shell/gtk/page_view.h"
#include "shell/page_bridge.h"

namespace corvyn::shell {
namespace {

const core::Logger log{"corvyn::shell"};

}  // namespace

// Only std::exception is caught; the event carries just the label and the kind.
void GtkShell::raise(ShellWindow& w, WindowEventKind kind) {
    if (!hooks_.window_event) return;
    WindowEvent event{w.label, kind};
    try {
        hooks_.window_event(*this, event);
    } catch (const std::exception& e) {
        log.error("The window-event handler failed: {}", e.what());
    }
}

void GtkShell::notify_page_resized(ShellWindow& w) {
    // Tells the page with a "null" payload; a window without a view (destroyed) is skipped.
    if (w.view) run_page_script(w.view, *event_script(kWindowResizedEvent, "null"));
}

void GtkShell::create_window(const WindowConfig& config, const WindowStates& saved_states) {
    auto w = std::make_unique<ShellWindow>();
    // Stores the address of the caller's config, so that config must outlive the window.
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
    // Hints are set only when either minimum is positive; values are rounded, e.g. 399.6 becomes
    // 400, and a zero minimum stays 0.
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(std::lround(config.min_width));
        hints.min_height = static_cast<int>(std::lround(config.min_height));
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }

    std::optional<SavedWindow> saved;
    if (auto found = saved_states.find(config.label); found != saved_states.end()) saved = found->second;
    // A saved state is looked up by the window's label; the chosen geometry combines config, saved
    // state and the current monitors.
    const auto geometry = initial_geometry(config, saved, monitor_rects());
    gtk_window_set_default_size(window, geometry.width, geometry.height);
    // The restore geometry starts at the chosen size with position 0,0 unless an explicit position
    // follows; on_configure keeps it up to date.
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
    // Captures the raw record pointer, which stays valid because the record is heap-owned and
    // later kept in closed_windows_.
    raw->handlers.on_message = [this, raw](std::string json) { on_page_message(*raw, json); };
    raw->handlers.on_outside_link = [this](std::string uri) {
        if (auto opened = open_url(uri); !opened) log.warn("Couldn't open {}: {}", uri, opened.error());
    };
    raw->view = create_page_view(context_, config_, config, &raw->handlers);
    raw->effects = config.effects;
    paint_backdrop(*raw);
    gtk_widget_show(GTK_WIDGET(raw->view));
    // The view first sits in an offscreen window of the same size, so the page can load and draw
    // before the real window shows; only visible windows adopt it here.
    raw->staging = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(raw->staging), geometry.width, geometry.height);
    gtk_container_add(GTK_CONTAINER(raw->staging), GTK_WIDGET(raw->view));
    gtk_widget_show(raw->staging);

    // Each handler gets the record as data; the shell is found through the object data set below.
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), raw);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
    // shell_of reads this back, which lets the static signal handlers reach the shell.
    g_object_set_data(G_OBJECT(window), "corvyn-shell", this);

    // Realised but not shown: the monitor can be asked before the page shows the window.
    gtk_widget_realize(w->window);
    if (config.visible) {
        adopt_view(*w);
        gtk_widget_show(w->window);
    }
    // Added to the list only once fully set up.
    windows_.push_back(std::move(w));
}

GtkShell* GtkShell::shell_of(GtkWidget* widget) {
    return static_cast<GtkShell*>(g_object_get_data(G_OBJECT(widget), "corvyn-shell"));
}

gboolean GtkShell::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* shell = shell_of(widget);
    auto* w = static_cast<ShellWindow*>(data);
    // With no hook, FALSE lets GTK destroy the window.
    if (!shell->hooks_.window_event) return FALSE;
    WindowEvent event{w->label, WindowEventKind::CloseRequested};
    try {
        shell->hooks_.window_event(*shell, event);
    } catch (const std::exception& e) {
        log.error("The window-event handler failed: {}", e.what());
    }
    // The hook may set close_prevented; TRUE stops GTK's default handler, so the window stays
    // open.
    return event.close_prevented ? TRUE : FALSE;
}

void GtkShell::on_destroy(GtkWidget* widget, gpointer data) {
    auto* shell = shell_of(widget);
    auto* w = static_cast<ShellWindow*>(data);
    // Clearing these pointers makes later code such as notify_page_resized skip the window.
    w->window = nullptr;
    if (w->staging) gtk_widget_destroy(w->staging);  // the view was never shown
    w->staging = nullptr;
    w->view = nullptr;
    // The web view may still deliver a last signal while it is torn down, so the record
    // (and its handlers) stays alive, emptied, after it leaves the list.
    w->handlers = {};
    // Matched by pointer, since labels are only compared elsewhere.
    auto entry = std::find_if(shell->windows_.begin(), shell->windows_.end(),
                              [w](const auto& e) { return e.get() == w; });
    if (entry != shell->windows_.end()) {
        shell->closed_windows_.push_back(std::move(*entry));
        shell->windows_.erase(entry);
    }
    // The last window closed: the program ends, as after a quit.
    if (shell->windows_.empty() && !shell->shutting_down_) shell->exit(0);
}

gboolean GtkShell::on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
    auto* shell = shell_of(widget);
    auto* w = static_cast<ShellWindow*>(data);
    const bool minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    const bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    // Only the minimised and maximised bits are compared, so other state changes (focus, for one)
    // raise nothing; e.g. normal to maximised makes changed true.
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

gboolean GtkShell::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* shell = shell_of(widget);
    auto* w = static_cast<ShellWindow*>(data);
    const int width = event->width;
    const int height = event->height;
    // The restore geometry is recorded only in the normal state: an 800x600 window maximised to
    // 1920x1080 keeps 800x600 to restore and save.
    if (!w->maximized && !w->minimized) {
        w->normal.width = width;
        w->normal.height = height;
        gtk_window_get_position(GTK_WINDOW(widget), &w->normal.x, &w->normal.y);
    }
    // Only a size change raises Resized; a move alone updates the position and nothing else.
    if (width != w->width || height != w->height) {
        w->width = width;
        w->height = height;
        shell->raise(*w, WindowEventKind::Resized);
        shell->notify_page_resized(*w);
    }
    return FALSE;
}

gboolean GtkShell::on_focus_in(GtkWidget* widget, GdkEvent*, gpointer data) {
    // Focus changes go to the hook only, not to the page.
    shell_of(widget)->raise(*static_cast<ShellWindow*>(data), WindowEventKind::FocusGained);
    return FALSE;
}

gboolean GtkShell::on_focus_out(GtkWidget* widget, GdkEvent*, gpointer data) {
    shell_of(widget)->raise(*static_cast<ShellWindow*>(data), WindowEventKind::FocusLost);
    return FALSE;
}

}  // namespace corvyn::shell
