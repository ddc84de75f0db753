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
    // The backdrop materials asked for ("mica"); the window starts with its config's.
    std::vector<std::string> effects;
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

// Sets what shows where a transparent window's page paints nothing. There is no Mica here, so
// while the window asks for it the view is filled with the solid colour Windows itself shows when
// it can't draw Mica, for the current theme; without a material, nothing (the window stays see-
// through). Mica is opaque, and so is its stand-in: that also keeps every repaint of the page
// opaque, where WebKit (drawing without compositing) would blend a repainted semi-transparent
// area over its own earlier picture of it and leave faded copies of what was there.
void paint_backdrop(ShellWindow& w);

// Gives the window the program's icon (PNG bytes); nothing when there are none.
void set_window_icon(GtkWindow* window, const std::string& icon_png);

// The work area of each monitor of the default display.
std::vector<ScreenRect> monitor_rects();

// Stores the window's size, position and maximised state in `state_file`; true when there is no
// such file to keep.
bool save_state(ShellWindow& w, const std::filesystem::path& state_file);

}  // namespace corvyn::shell
