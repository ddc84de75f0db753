#pragma once

// Reading settings.json at start. A missing file gives the defaults; a file that exists but
// can't be read or parsed is moved aside (never silently replaced), warned about, and gives the
// defaults; a parsed file is sanitised.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/logging.h"
#include "config/settings.h"
#include "util/io_error.h"
#include "util/time.h"

namespace corvyn::config {

inline constexpr std::string_view kSettingsFileName = "settings.json";
// Far above any real settings file; a larger one is unreadable.
inline constexpr uint64_t kSettingsFileLimit = 4u << 20;

// Queued by the application state when a load moved the file aside.
inline constexpr std::string_view kSettingsUnreadableNotice =
    "Your settings file couldn't be read, so Corvyn started with defaults. The old file was kept "
    "next to the new one.";

std::filesystem::path settings_file_path(const std::filesystem::path& config_dir);

struct LoadedSettings {
    Settings settings;
    // Where a damaged settings.json was moved to; the application state queues the notice for it.
    std::optional<std::filesystem::path> set_aside;
    // A damaged settings.json that could not be moved stays in place and must not be written over
    // in this run; holds the error of the move.
    std::optional<util::IoError> keep_file;
};

// The full load, made by the application state and by cleanup mode (which ignores set_aside).
// Never fails. Logs a warning in the area config when the file was damaged.
LoadedSettings load_settings(const std::filesystem::path& settings_file,
                             const util::Clock& clock = *util::system_clock());

// The log-level read made before logging starts: the sanitised advanced.logLevel of a file that
// parses, else Info. Changes nothing on disk and logs nothing.
core::LogLevel read_startup_log_level(const std::filesystem::path& settings_file);

}  // namespace corvyn::config
