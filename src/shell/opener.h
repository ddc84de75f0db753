#pragma once

// What the opener may hand to the desktop: web links (http and https only) and folders. Files are
// never opened, so nothing the program is told can start a program.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace corvyn::shell {

// An absolute http or https address with a host, free of white space and control characters.
tl::expected<void, std::string> check_openable_link(std::string_view url);
// An absolute path to an existing folder.
tl::expected<void, std::string> check_openable_folder(const std::filesystem::path& path);
// An absolute path to an existing entry (to be shown in its folder).
tl::expected<void, std::string> check_revealable_entry(const std::filesystem::path& path);

}  // namespace corvyn::shell
