#pragma once

// The window background picture: imported into the config folder as background.jpg, cleared,
// and handed to the page.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/problem.h"

namespace corvyn::config {
struct Settings;
class SettingsStore;
}
namespace corvyn::core {
class EventSink;
}

namespace corvyn::mods {

inline constexpr std::uint64_t kMaxBackgroundFileBytes = 41'943'040;
inline constexpr const char* kBackgroundFileName = "background.jpg";

// Body of appearance_set_background: checks and decodes the picture, stores it as
// background.jpg, points the setting at it, saves and announces the settings.
tl::expected<config::Settings, core::Problem> customize_background(config::SettingsStore& settings,
                                                                   core::EventSink& events,
                                                                   const std::filesystem::path& picture);

// Body of appearance_clear_background: the setting becomes null and its file is deleted (only a
// plain "background.*" name of the config folder), then the settings are saved and announced.
tl::expected<config::Settings, core::Problem> clear_background(config::SettingsStore& settings,
                                                               core::EventSink& events);

// The background picture as "data:image/jpeg;base64,…", or none when there is none or it can't
// be read.
std::optional<std::string> background_data_url(const config::SettingsStore& settings);

}  // namespace corvyn::mods
