#pragma once

// The windows' kept state (size, position, maximised) in ".window-state.json", and where a
// window opens from it. Sizes and positions are logical pixels.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_config.h"

namespace corvyn::shell {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

struct SavedWindow {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    bool maximized = false;
    bool operator==(const SavedWindow&) const = default;
};

// Window label to its saved state.
using WindowStates = std::map<std::string, SavedWindow, std::less<>>;

std::string serialize_window_states(const WindowStates& states);
tl::expected<WindowStates, std::string> parse_window_states(std::string_view text);

// A missing file gives no states; a file that can't be read or parsed gives its error.
tl::expected<WindowStates, std::string> load_window_states(const std::filesystem::path& file);
// A few hundred bytes per window; a larger file isn't ours.
inline constexpr uint64_t kWindowStateFileLimit = 1u << 20;
// Saves one window's state, keeping the other windows' states in the file. A damaged file is
// replaced.
tl::expected<void, std::string> store_window_state(const std::filesystem::path& file,
                                                   std::string_view label,
                                                   const SavedWindow& state);

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct InitialGeometry {
    int width = 0;
    int height = 0;
    std::optional<ScreenRect> position;  // x and y only; nothing: placed by `center`
    bool center = false;
    bool maximized = false;
};

// Where a window opens: its saved state replaces the configured size and centring; the size
// never goes below the minimum, and a saved position that lies on no monitor is dropped
// (the window is centred instead).
InitialGeometry initial_geometry(const WindowConfig& config, const std::optional<SavedWindow>& saved,
                                 const std::vector<ScreenRect>& monitors);

}  // namespace corvyn::shell
