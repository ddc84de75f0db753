/*
 * Applies the window rules to a plain list of top-level windows: a window counts only when it is
 * visible and has no owner. One function keeps the pids showing such a window; the other picks the
 * largest such window among the given pids.
 */
#include "platform/process_windows.h"

#include <algorithm>

namespace corvyn::platform {

namespace {

// Minimised windows count, because `visible` covers them; owned dialogs and tool windows never do.
bool counts(const TopLevelWindow& window) { return window.visible && !window.owned; }

bool contains(std::span<const std::uint32_t> pids, std::uint32_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

}  // namespace

std::vector<std::uint32_t> pids_with_visible_window(std::span<const TopLevelWindow> windows,
                                                    std::span<const std::uint32_t> pids) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t pid : pids) {
        // A pid repeated in `pids` is kept once, at its first position.
        if (contains(out, pid)) continue;
        bool shown = std::any_of(windows.begin(), windows.end(), [pid](const TopLevelWindow& w) {
            return w.pid == pid && counts(w);
        });
        if (shown) out.push_back(pid);
    }
    return out;
}

std::optional<WindowChoice> choose_largest_window(std::span<const TopLevelWindow> windows,
                                                  std::span<const std::uint32_t> pids) {
    std::optional<WindowChoice> best;
    std::int64_t best_area = 0;
    for (const TopLevelWindow& window : windows) {
        if (!contains(pids, window.pid) || !counts(window) || !window.client) continue;
        if (window.client->width <= 0 || window.client->height <= 0) continue;
        // Widened to 64 bits before multiplying, so two large 32-bit sides can't overflow.
        std::int64_t area = std::int64_t{window.client->width} * window.client->height;
        // Strict greater-than keeps the first of equal areas; e.g. 800x600 then 600x800 keeps the
        // 800x600 window.
        if (!best || area > best_area) {
            best = WindowChoice{window.handle, window.pid, *window.client};
            best_area = area;
        }
    }
    return best;
}

}  // namespace corvyn::platform
