#pragma once

// Roblox's own frame-rate cap as the page sees it: the cap in Roblox's newest settings file, the
// original recorded before Corvyn first changed it, the display's rate and whether the file is
// locked. The diagnostics report reads the cap through `read_current_fps_cap` too.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "roblox/gbs.h"

namespace corvyn::app {
struct AppState;
}

namespace corvyn::commands {

struct FpsCapStatus {
    std::optional<int32_t> current;
    std::optional<int32_t> original;
    std::optional<uint32_t> display_hz;
    std::optional<std::string> error;
    bool locked = false;
    bool operator==(const FpsCapStatus&) const = default;
};

// "Roblox" in the local application-data folder the state was built with.
std::filesystem::path roblox_settings_folder(const app::AppState& state);

// The cap held by the folder's newest settings file (none when it holds no 32-bit value);
// NotFound without a settings file, Io when it can't be read.
tl::expected<std::optional<int32_t>, roblox::GbsError> read_current_fps_cap(
    const std::filesystem::path& roblox_folder);

FpsCapStatus read_fps_cap_status(app::AppState& state);

// {"current","original","displayHz","error","locked"}, compact.
std::string serialize_fps_cap_status_json(const FpsCapStatus& status);

}  // namespace corvyn::commands
