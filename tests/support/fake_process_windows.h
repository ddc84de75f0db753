#pragma once

// An in-memory window list for tests of everything that asks which processes show a window.

#include <mutex>
#include <vector>

#include "platform/process_windows.h"

namespace corvyn::testing {

class FakeProcessWindows final : public platform::ProcessWindows {
public:
    void set_windows(std::vector<platform::TopLevelWindow> windows);
    // How many times the windows were enumerated.
    int enumerations() const;

    std::vector<std::uint32_t> pids_with_visible_window(
        std::span<const std::uint32_t> pids) override;
    std::optional<platform::WindowChoice> largest_window(
        std::span<const std::uint32_t> pids) override;
    bool is_visible(platform::WindowHandle window) override;
    std::optional<platform::ClientRect> client_rect(platform::WindowHandle window) override;

private:
    mutable std::mutex mutex_;
    std::vector<platform::TopLevelWindow> windows_;
    int enumerations_ = 0;
};

// A visible, unowned window of `pid` with a client area of width x height at 0, 0.
platform::TopLevelWindow shown_window(platform::WindowHandle handle, std::uint32_t pid,
                                      std::int32_t width = 800, std::int32_t height = 600);

}  // namespace corvyn::testing
