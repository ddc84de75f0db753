#pragma once

// Opening addresses and files with the desktop's own programs (GIO), and showing an entry in the
// file manager.

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace corvyn::shell {

// The file:// address of a path; empty when it has none.
std::string file_uri(const std::filesystem::path& path);

// Opens the address with the desktop's default program for it. On the main thread.
tl::expected<void, std::string> launch_default_for_uri(const std::string& uri);

// Asks the file manager to show the entry selected in its folder.
bool show_in_file_manager(const std::filesystem::path& path);

}  // namespace corvyn::shell
