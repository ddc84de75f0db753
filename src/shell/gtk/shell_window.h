#pragma once

// A window of the GTK shell (its widgets, the page's view, and what the shell keeps of its
// state), and the work on one window that needs nothing else of the shell.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/app_config.h"
#include "shell/gtk/page_view.h"
#include "shell/window_state.h"

namespace corvyn::shell {

struct ShellWindow {
    const WindowConfig* config = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Until the window is first shown the view lives in an offscreen window: a view in a window
    // that was never mapped counts as hidden, and a hidden page gets no animation frames, while
    // the page waits for one before it asks to be shown.
    GtkWidget* staging = nullptr;
    PageViewHandlers handlers;
    bool minimized = false;
    bool maximized = false;
    int width = 0;  // last reported size, logical pixels
    int height = 0;
    SavedWindow normal;  // size and position while neither maximised nor minimised
};

// Moves the view from its offscreen window into the window, before the window is first shown.
// Both are realised, so the view is moved without being unrealised and keeps the picture it
// has drawn: taken out and put back in, it would open the window blank and wait for the page
// to be painted once more.
void adopt_view(ShellWindow& w);

// Gives the window the program's icon (PNG bytes); nothing when there are none.
void set_window_icon(GtkWindow* window, const std::string& icon_png);

// The work area of each monitor of the default display.
std::vector<ScreenRect> monitor_rects();

// Stores the window's size, position and maximised state in `state_file`; true when there is no
// such file to keep.
bool save_state(ShellWindow& w, const std::filesystem::path& state_file);

}  // namespace corvyn::shell
