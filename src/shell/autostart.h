#pragma once

// Start at sign-in as an XDG autostart entry: a desktop entry in the user's autostart folder
// whose Exec line starts the program with its arguments, quoted as desktop entries require.

#include <tl/expected.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace corvyn::shell {

inline constexpr std::string_view kAutostartFileName = "corvyn.desktop";

// One argument of an Exec line: quoted when it holds a reserved character, with `"`, `` ` ``,
// `$` and `\` escaped inside the quotes, and `%` doubled.
std::string quote_exec_argument(std::string_view argument);
// The Exec value for the program and its arguments, written with the escapes of a desktop
// entry's string values (so a backslash inside quotes appears as four).
std::string desktop_exec_line(const std::filesystem::path& program,
                              const std::vector<std::string>& args);
// The whole desktop entry.
std::string autostart_entry(std::string_view name, const std::filesystem::path& program,
                            const std::vector<std::string>& args);

// The user's autostart folder: $XDG_CONFIG_HOME/autostart when that is absolute, else
// <home>/.config/autostart, the home being $HOME when absolute, else the user database's entry
// (`account_home`). With no home known it is an error, never a folder relative to wherever the
// program was started.
using AccountHome = std::function<std::optional<std::filesystem::path>()>;
tl::expected<std::filesystem::path, std::string> default_autostart_dir(
    const platform::EnvLookup& env, const AccountHome& account_home = platform::account_home_folder);

// Writes or removes `<dir>/corvyn.desktop`. Removing a missing entry succeeds.
tl::expected<void, std::string> set_autostart_entry(const std::filesystem::path& dir, bool enabled,
                                                    std::string_view name,
                                                    const std::filesystem::path& program,
                                                    const std::vector<std::string>& args);
tl::expected<bool, std::string> autostart_entry_exists(const std::filesystem::path& dir);

}  // namespace corvyn::shell
