#pragma once

// Where Corvyn keeps its files: beside the executable when a "portable" marker file sits there,
// else under the user's roaming and local application-data folders.
//
// APPDATA and LOCALAPPDATA decide when they are set; a value that is set but not absolute is an
// error rather than a guess. Only when a variable is unset (an ordinary Linux desktop) do the
// XDG folders stand in: $XDG_CONFIG_HOME for APPDATA and $XDG_DATA_HOME for LOCALAPPDATA, with
// their standard defaults under $HOME.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>

#include "platform/environment.h"
#include "util/io_error.h"

namespace corvyn::app {

struct AppFolders {
    std::filesystem::path config;
    std::filesystem::path backups;
    std::filesystem::path logs;
    std::filesystem::path cache;
    bool portable = false;

    bool operator==(const AppFolders&) const = default;
};

// The roaming application-data folder (APPDATA, else the XDG config folder). The error is the
// name of the variable that decided, "APPDATA".
tl::expected<std::filesystem::path, std::string> roaming_app_data(const platform::EnvLookup& env);
// The local application-data folder (LOCALAPPDATA, else the XDG data folder). The error is
// "LOCALAPPDATA".
tl::expected<std::filesystem::path, std::string> local_app_data(const platform::EnvLookup& env);

// The local application-data folder under which Roblox keeps its files, by the same rule; the
// error is the text "%LOCALAPPDATA% isn't set".
tl::expected<std::filesystem::path, std::string> roblox_local_app_data(
    const platform::EnvLookup& env);

// The folders for an executable at `executable`: portable when a file (not a folder) named
// "portable" sits beside it, else installed. The environment is not consulted in portable mode.
// Nothing is created; only the marker is looked at on disk.
tl::expected<AppFolders, util::IoError> resolve_folders(const platform::EnvLookup& env,
                                                        const std::filesystem::path& executable);
// The same for the running process.
tl::expected<AppFolders, util::IoError> resolve_folders();

// Creates config, backups, logs and cache in that order, with missing parents; stops at the
// first error.
tl::expected<void, util::IoError> create_folders(const AppFolders& folders);

}  // namespace corvyn::app
