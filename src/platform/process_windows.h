#pragma once

// The top-level windows of processes: which processes show a window, the largest window of a
// set of processes, and a window's visibility and client rectangle. Created once at start and
// held by the application state; tests use an in-memory one.
//
// Without a display to ask, every live process counts as having a visible window, so nothing
// is ever taken for idle and ended.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace corvyn::platform {

using WindowHandle = std::uint64_t;

// A window's client area: its origin on the screen and its size in pixels.
struct ClientRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const ClientRect&) const = default;
};

// One top-level window as the window system reports it.
struct TopLevelWindow {
    WindowHandle handle = 0;
    std::uint32_t pid = 0;
    bool visible = false;  // shown, or minimised
    bool owned = false;    // belongs to another window (a dialog, a tool window)
    std::optional<ClientRect> client;  // none when it couldn't be read

    bool operator==(const TopLevelWindow&) const = default;
};

struct WindowChoice {
    WindowHandle handle = 0;
    std::uint32_t pid = 0;
    ClientRect client;

    bool operator==(const WindowChoice&) const = default;
};

class ProcessWindows {
public:
    virtual ~ProcessWindows() = default;

    // The pids among `pids` that have a visible window with no owner, in the order of `pids`,
    // each once.
    virtual std::vector<std::uint32_t> pids_with_visible_window(
        std::span<const std::uint32_t> pids) = 0;

    // Of the visible windows with no owner that belong to `pids`, the one with the largest
    // non-empty client area; of equal areas the first one enumerated.
    virtual std::optional<WindowChoice> largest_window(std::span<const std::uint32_t> pids) = 0;

    virtual bool is_visible(WindowHandle window) = 0;
    virtual std::optional<ClientRect> client_rect(WindowHandle window) = 0;
};

// The rules above applied to a list of windows, shared by every implementation.
std::vector<std::uint32_t> pids_with_visible_window(std::span<const TopLevelWindow> windows,
                                                    std::span<const std::uint32_t> pids);
std::optional<WindowChoice> choose_largest_window(std::span<const TopLevelWindow> windows,
                                                  std::span<const std::uint32_t> pids);

// The system's implementation: the display's windows when there is a display, else the
// no-display rule.
std::unique_ptr<ProcessWindows> make_system_process_windows();

}  // namespace corvyn::platform
