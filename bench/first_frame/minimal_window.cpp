// The yardstick for Corvyn's start: the least WebKitGTK program that shows a page, one window
// with one web view loading one HTML string, with WebKit's own defaults. Built only for the
// first-frame benchmark.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// A full-bleed colour the probe recognises, and some text on it.
constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
    "html,body{margin:0;height:100%;background:#1f6f8b;color:#fff;font:24px sans-serif}"
    "h1{margin:0;padding:40px}"
    "</style></head><body><h1>Minimal window</h1></body></html>";

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Minimal window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new();
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
