#pragma once

// What Roblox's log said about each Fast Flag Corvyn wrote: the last verdict per flag and the
// report of the last check, kept in verification.json in the cache folder. It is a cache: a
// missing or damaged file gives the empty store, silently, and stays until the next save.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/io_error.h"
#include "util/json.h"
#include "util/json_writer.h"
#include "util/time.h"

namespace corvyn::session {

inline constexpr std::string_view kVerificationFileName = "verification.json";

struct FlagCheck {
    std::string verdict;  // "accepted", "denied" or "notRead"; any text is kept as read
    std::optional<std::string> roblox_version;
    util::SysTime checked_at{};
    bool operator==(const FlagCheck&) const = default;
};

struct LaunchReport {
    std::optional<std::string> roblox_version;
    util::SysTime checked_at{};
    std::vector<std::string> accepted;
    std::vector<std::string> denied;
    std::vector<std::string> not_read;
    bool complete = false;
    bool operator==(const LaunchReport&) const = default;
};

struct VerificationStore {
    std::map<std::string, FlagCheck> flags;  // by flag name, byte order
    std::optional<LaunchReport> last_report;
    bool operator==(const VerificationStore&) const = default;
};

// The program's store and its lock.
struct VerificationSlot {
    std::mutex mutex;
    VerificationStore store;
};

std::filesystem::path verification_file_path(const std::filesystem::path& cache_dir);

// The strict reader of the file's text; the first fault fails the whole document.
tl::expected<VerificationStore, json::Error> parse_verification_store(std::string_view text);

// The start-up read: the stored store, or the empty one when the file is missing, unreadable or
// invalid (nothing logged, the file left in place).
VerificationStore load_verification_store(const std::filesystem::path& file);
// A verification.json larger than this is treated as unreadable.
inline constexpr uint64_t kVerificationFileLimit = 16u << 20;

// Writes a report {robloxVersion, checkedAt, accepted, denied, notRead, complete} as the next
// value of `writer` (inside the store, and compact as the launch://verified payload).
void write_launch_report(json::Writer& writer, const LaunchReport& report);

// Writes the store as the next value of `writer` ({flags, lastReport}; also the shape of the
// start-up payload's verification field).
void write_verification_store(json::Writer& writer, const VerificationStore& store);
std::string serialize_verification_store_pretty(const VerificationStore& store);
// Writes verification.json whole through the atomic writer.
tl::expected<void, util::IoError> save_verification_store(const std::filesystem::path& file,
                                                          const VerificationStore& store);

}  // namespace corvyn::session
