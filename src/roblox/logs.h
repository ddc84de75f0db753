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

// One log's text from its start, read on as the log grows: each `read` takes from the disk only
// the bytes added since the last one, up to `max_bytes` in all. Another path, or a log that got
// shorter, is read again from its start. Only a regular file is read.
class GrowingLogText {
public:
    explicit GrowingLogText(uint64_t max_bytes = kMaxLogScanBytes) : max_bytes_(max_bytes) {}

    // The text so far, as UTF-8 with invalid sequences replaced; a character whose last bytes
    // haven't been written yet waits for them. Valid until the next call.
    tl::expected<std::string_view, util::IoError> read(const std::filesystem::path& path);
    // Bytes taken from the disk by every read so far.
    uint64_t bytes_read() const { return bytes_read_; }

private:
    void restart(const std::filesystem::path& path);
    uint64_t max_bytes_;
    std::filesystem::path path_;
    uint64_t position_ = 0;
    std::string text_;
    std::string unfinished_;  // the first bytes of a character
    uint64_t bytes_read_ = 0;
};

}  // namespace corvyn::roblox
