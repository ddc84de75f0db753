#pragma once

// Windows path rules in one place. The ledgers and the cleanup compare and key paths the way
// Windows does (case-insensitive, either separator); on a case-sensitive file system the same
// operations must keep the case, or a ledger key would no longer find its file.

#include <filesystem>
#include <string>
#include <string_view>

namespace corvyn::platform {

enum class PathStyle { Windows, Posix };

// The rules of the system Corvyn runs on.
PathStyle native_path_style();

// Full Unicode lower-casing of UTF-8 text (ill-formed bytes become U+FFFD).
std::string unicode_lower(std::string_view text);

// The key of a path in the ownership and mods ledgers: its text, lower-cased under Windows rules.
std::string path_key_lowercase(const std::filesystem::path& path,
                               PathStyle style = native_path_style());

// Two paths name the same place: trailing separators dropped, case folded under Windows rules.
bool paths_equal_loose(const std::filesystem::path& a, const std::filesystem::path& b,
                       PathStyle style = native_path_style());

// Whether a path text is absolute: a drive and a separator, or a UNC prefix, under Windows
// rules; a leading "/" under POSIX rules.
bool is_absolute_path_text(std::string_view text, PathStyle style = native_path_style());

bool is_separator(char c, PathStyle style = native_path_style());

}  // namespace corvyn::platform
