#pragma once

// Looking at other programs' top-level windows from outside, through Xlib: who owns a window and
// what the screen shows where it is. Used by the programs that start Corvyn under Xvfb.

#include <X11/Xlib.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "helpers/window_picture.h"

namespace corvyn::test_helpers {

std::string window_title(Display* display, Window window);

// The process that says it owns the window (_NET_WM_PID).
std::optional<pid_t> window_pid(Display* display, Window window);

// GTK gives every program an unmapped client-leader window carrying the program's title too;
// it names itself as its own leader.
bool is_client_leader(Display* display, Window window);

// What the screen shows where the window is.
std::optional<Picture> grab_window(Display* display, Window window);

}  // namespace corvyn::test_helpers
