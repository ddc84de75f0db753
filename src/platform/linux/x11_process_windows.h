#pragma once

// Windows of processes on Linux: X11 windows matched to processes by their _NET_WM_PID, or,
// with no display to ask, the rule that every live process has a visible window.

#include <string>

#include "platform/process_windows.h"

namespace corvyn::platform {

// Every live process counts as having a visible window; no window is known otherwise.
class HeadlessProcessWindows final : public ProcessWindows {
public:
    std::vector<std::uint32_t> pids_with_visible_window(
        std::span<const std::uint32_t> pids) override;
    std::optional<WindowChoice> largest_window(std::span<const std::uint32_t> pids) override;
    bool is_visible(WindowHandle window) override;
    std::optional<ClientRect> client_rect(WindowHandle window) override;
};

// Asks the X server `display_name` afresh on every call, so the answer is never stale and no
// connection is shared between threads. When the display can't be opened, it answers as
// `HeadlessProcessWindows` does.
class X11ProcessWindows final : public ProcessWindows {
public:
    explicit X11ProcessWindows(std::string display_name);

    std::vector<std::uint32_t> pids_with_visible_window(
        std::span<const std::uint32_t> pids) override;
    std::optional<WindowChoice> largest_window(std::span<const std::uint32_t> pids) override;
    bool is_visible(WindowHandle window) override;
    std::optional<ClientRect> client_rect(WindowHandle window) override;

private:
    std::string display_name_;
    HeadlessProcessWindows headless_;
};

}  // namespace corvyn::platform
