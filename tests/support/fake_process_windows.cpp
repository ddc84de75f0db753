/*
 * Stands in for the system's window queries with a window list that tests set, kept behind one
 * mutex so tests and the threads they start can use it together. set_windows replaces the list.
 * The two pid queries count one enumeration each and pass the list to the platform's own selection
 * functions, so the choice logic under test is the real one. The two handle lookups search the
 * list without counting. shown_window builds a visible entry for tests.
 */
#include "support/fake_process_windows.h"

#include <algorithm>

namespace corvyn::testing {

void FakeProcessWindows::set_windows(std::vector<platform::TopLevelWindow> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
}

int FakeProcessWindows::enumerations() const {
    std::lock_guard lock(mutex_);
    return enumerations_;
}

std::vector<std::uint32_t> FakeProcessWindows::pids_with_visible_window(
    std::span<const std::uint32_t> pids) {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so a query that matches nothing still counts.
    ++enumerations_;
    return platform::pids_with_visible_window(windows_, pids);
}

std::optional<platform::WindowChoice> FakeProcessWindows::largest_window(
    std::span<const std::uint32_t> pids) {
    std::lock_guard lock(mutex_);
    ++enumerations_;
    return platform::choose_largest_window(windows_, pids);
}

bool FakeProcessWindows::is_visible(platform::WindowHandle window) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [window](const auto& w) { return w.handle == window; });
    // An unknown handle reads as not visible rather than failing.
    return it != windows_.end() && it->visible;
}

std::optional<platform::ClientRect> FakeProcessWindows::client_rect(platform::WindowHandle window) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [window](const auto& w) { return w.handle == window; });
    if (it == windows_.end()) return std::nullopt;
    return it->client;
}

platform::TopLevelWindow shown_window(platform::WindowHandle handle, std::uint32_t pid,
                                      std::int32_t width, std::int32_t height) {
    // The fields after the pid mark the window visible and not owned, with its client area at 0,
    // 0.
    return platform::TopLevelWindow{handle, pid, true, false, platform::ClientRect{0, 0, width, height}};
}

}  // namespace corvyn::testing
