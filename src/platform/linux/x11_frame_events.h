#pragma once

// Frames of other programs' windows on an X display, seen through the DAMAGE extension: the
// server reports each update of a window without touching the program that draws it. The thread
// "corvyn-fps" keeps its own connection, follows the top-level windows that carry _NET_WM_PID
// (one level down under a reparenting window manager) and reports each update with the time it
// arrived.

#include <optional>
#include <string>

#include "platform/perf_source.h"

namespace corvyn::platform {

// No display, or one that can't be opened: "Couldn't open the frame trace"; a server without
// DAMAGE: "Couldn't enable frame events (no DAMAGE extension)". Never access denied.
tl::expected<std::unique_ptr<FrameEvents>, FrameEventsRefused> start_x11_frame_events(
    const std::optional<std::string>& display, FrameCallback on_frame);

}  // namespace corvyn::platform
