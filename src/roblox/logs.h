#pragma once

// What the Fast Flag check reads in a player log: the Roblox version in the log's file name and
// the flags Roblox denied.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/io_error.h"

namespace re2 {
class RE2;
}

namespace corvyn::roblox {

// "^(\d+\.\d+\.\d+\.\d+)_": Roblox's log names begin with the client version.
const re2::RE2& log_version_prefix_regex();
// "Denied local configuration for: ([A-Za-z0-9_]+)".
const re2::RE2& denied_flag_regex();

// The version a log's file name begins with, or none.
std::optional<std::string> log_file_version(std::string_view file_name);
// Every flag name a denial line gives, in order, repeats kept.
std::vector<std::string> denied_flag_names(std::string_view text);
bool is_denial_line(std::string_view line);

// The flag lines sit at the start of a log; a log larger than this is read up to it.
inline constexpr uint64_t kMaxLogScanBytes = 64 * 1024 * 1024;

// The log's text from its start (at most `max_bytes`), as UTF-8 with invalid sequences replaced.
// Only a regular file is read.
tl::expected<std::string, util::IoError> read_log_text(const std::filesystem::path& path,
                                                       uint64_t max_bytes = kMaxLogScanBytes);

}  // namespace corvyn::roblox
