/*
 * Puts the program's icon into the desktop tray through AppIndicator and keeps its GTK menu in
 * step with a TrayConfig. create checks that the PNG bytes decode and writes them as <id>-tray.png
 * into icon_dir. It then makes the indicator from that name and directory, applies the tooltip and
 * menu, and marks the icon active. The constructor is private, so create is the only way to get an
 * instance. set_menu rebuilds the whole GTK menu from the TrayMenuItem tree, and each activatable
 * item carries its own copy of the on_menu callback and its id. tray_host_present lets callers
 * look for a host first, on the session bus and then through the X11 tray selection.
 */
#include "shell/gtk/tray_icon.h"

#include "util/fs.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <X11/Xlib.h>

namespace corvyn::shell {

// Asks the bus daemon whether any process owns the StatusNotifierWatcher name. A call that fails
// or runs past 2000 ms counts as no watcher, and the search goes on to X11.
bool tray_host_present() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        bool watcher = false;
        if (reply) {
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            watcher = owned;
            g_variant_unref(reply);
        }
        g_object_unref(bus);
        if (watcher) return true;
    } else {
        // No session bus: the error is dropped and only the X11 check remains.
        g_error_free(error);
    }
    GdkDisplay* display = gdk_display_get_default();
    // On X11 a tray host owns the selection _NET_SYSTEM_TRAY_S<screen>, for example
    // _NET_SYSTEM_TRAY_S0 for screen 0; other displays skip this check.
    if (display && GDK_IS_X11_DISPLAY(display)) {
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
        Atom selection = XInternAtom(x, name.c_str(), False);
        if (XGetSelectionOwner(x, selection) != None) return true;
    }
    return false;
}

// Keeps the latest config, so set_tooltip and set_menu leave it matching what is shown; menu is
// the last GTK menu built.
struct TrayIcon::Impl {
    TrayConfig config;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
};

namespace {

// Heap data bound to one item's activate handler: a copy of the callback and the item's id,
// deleted by the destroy notify when the handler goes away with its widget.
struct ItemData {
    std::function<void(const std::string&)> on_menu;
    std::string id;
};

// The item a middle click on the icon activates: AppIndicator reports no left clicks, so the
// one that opens the window stands in for them.
constexpr std::string_view kClickTarget = "show";

// Walks the item tree depth first. An empty id makes a separator, a set `checked` makes a check
// item, and anything else makes a plain item. Items with children get a submenu and no handler of
// their own, while leaves with an id report that id through on_menu. click_target ends up as the
// last leaf, at any depth, whose id is kClickTarget.
void append_items(GtkMenuShell* shell, const std::vector<TrayMenuItem>& items,
                  const std::function<void(const std::string&)>& on_menu, GtkWidget** click_target) {
    for (const auto& item : items) {
        GtkWidget* widget = nullptr;
        if (item.id.empty()) {
            widget = gtk_separator_menu_item_new();
        } else if (item.checked) {
            widget = gtk_check_menu_item_new_with_label(item.text.c_str());
            // Set before the handler is connected: changing the mark activates the item.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item.checked);
        } else {
            widget = gtk_menu_item_new_with_label(item.text.c_str());
        }
        gtk_widget_set_sensitive(widget, item.enabled);
        if (!item.children.empty()) {
            GtkWidget* submenu = gtk_menu_new();
            append_items(GTK_MENU_SHELL(submenu), item.children, on_menu, click_target);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        } else if (!item.id.empty()) {
            g_signal_connect_data(
                widget, "activate",
                G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* d = static_cast<ItemData*>(data);
                    if (d->on_menu) d->on_menu(d->id);
                }),
                new ItemData{on_menu, item.id},
                [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags{});
        }
        if (item.id == kClickTarget && item.children.empty()) *click_target = widget;
        gtk_menu_shell_append(shell, widget);
    }
}

GtkWidget* build_menu(const std::vector<TrayMenuItem>& items,
                      const std::function<void(const std::string&)>& on_menu, GtkWidget** click_target) {
    GtkWidget* menu = gtk_menu_new();
    append_items(GTK_MENU_SHELL(menu), items, on_menu, click_target);
    // Shows every item now, so the indicator displays the whole menu as built.
    gtk_widget_show_all(menu);
    return menu;
}

// Decoding must pass all three steps: write, close and getting a pixbuf. The message is copied
// before the error is freed, and the fixed text stands in when no GError was set.
tl::expected<void, std::string> check_picture(const std::string& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error) && gdk_pixbuf_loader_get_pixbuf(loader);
    std::string text = error ? error->message : "the tray picture can't be decoded";
    if (error) g_error_free(error);
    // On failure the loader may not have been closed, so it is closed here, ignoring any error,
    // before it is released.
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    if (!ok) return tl::unexpected(text);
    return {};
}

}  // namespace

TrayIcon::TrayIcon(TrayConfig config) : impl_(std::make_unique<Impl>()) {
    impl_->config = std::move(config);
}

// Set passive first, so the icon leaves the tray before the indicator reference is dropped.
TrayIcon::~TrayIcon() {
    if (impl_->indicator) {
        app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(impl_->indicator);
    }
}

tl::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(
    TrayConfig config, const std::filesystem::path& icon_dir) {
    // Bytes that are not a decodable picture are refused before anything is written to disk.
    if (auto picture = check_picture(config.icon_png); !picture) return tl::unexpected(picture.error());
    // AppIndicator finds the icon by name inside icon_dir, so the file is named after it: id
    // "notes" gives notes-tray.png.
    const std::string icon_name = config.id + "-tray";
    if (auto written = util::write_file_atomic(icon_dir / (icon_name + ".png"), config.icon_png); !written)
        return tl::unexpected(written.error().text);

    // new instead of make_unique, because the constructor is private.
    std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(config)));
    auto& impl = *tray->impl_;
    impl.indicator = app_indicator_new_with_path(impl.config.id.c_str(), icon_name.c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 icon_dir.c_str());
    if (!impl.indicator) return tl::unexpected(std::string("the tray icon couldn't be created"));
    // Applied through the setters, so the first tooltip and menu take the same path as later
    // changes and the stored config matches.
    tray->set_tooltip(impl.config.tooltip);
    tray->set_menu(impl.config.menu);
    app_indicator_set_status(impl.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

// Passive hides the icon but keeps the indicator and its menu; active shows it again.
void TrayIcon::set_visible(bool visible) {
    app_indicator_set_status(impl_->indicator,
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

void TrayIcon::set_tooltip(const std::string& tooltip) {
    impl_->config.tooltip = tooltip;
    // StatusNotifier hosts show the title as the icon's tooltip.
    app_indicator_set_title(impl_->indicator, tooltip.c_str());
}

// Replaces the menu wholesale. Items take the on_menu callback from the stored config, which is
// the one create received.
void TrayIcon::set_menu(const std::vector<TrayMenuItem>& menu) {
    impl_->config.menu = menu;
    GtkWidget* click_target = nullptr;
    GtkWidget* built = build_menu(menu, impl_->config.on_menu, &click_target);
    app_indicator_set_menu(impl_->indicator, GTK_MENU(built));
    // Null when no leaf has the click-target id, in which case a middle click activates nothing.
    app_indicator_set_secondary_activate_target(impl_->indicator, click_target);
    impl_->menu = built;
}

}  // namespace corvyn::shell
