#pragma once

// What the process learns about itself from the system: environment variables and the path of
// its own executable. Callers that decide on these values take an `EnvLookup` so tests can hand
// them a made-up environment.

#include <tl/expected.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/io_error.h"

namespace corvyn::platform {

// Reads one environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
std::optional<std::string> read_env(std::string_view name);
EnvLookup process_env();

// The operating system's name as messages to the user give it ("Linux").
std::string_view os_display_name();

// The home folder the user database gives for the user running the process; none when it has
// no entry or the entry holds no absolute folder.
std::optional<std::filesystem::path> account_home_folder();

// The full path of the running executable.
tl::expected<std::filesystem::path, util::IoError> executable_path();

}  // namespace corvyn::platform
