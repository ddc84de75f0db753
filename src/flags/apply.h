#pragma once

// Writing and removing Roblox's Fast Flags file (ClientSettings/ClientAppSettings.json of a
// version folder) under the ownership ledger. A file that is not Corvyn's own is copied into the
// backups folder before it is overwritten or deleted, and deleted only when the caller forces it.
//
// Every function that takes an `Ownership` expects the caller to hold the ledger's lock and to
// save the ledger afterwards.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "flags/flag_map.h"
#include "flags/ledger.h"
#include "roblox/detect.h"
#include "util/io_error.h"
#include "util/time.h"

namespace corvyn::flags {

// The flags file of a version folder.
using roblox::client_app_settings_path;

enum class ApplyStatus { Written, Unchanged, Removed, NothingToRemove, LeftForeignFile };

// "Written", "Unchanged", ... as log lines name them.
std::string_view apply_status_name(ApplyStatus status);

struct ApplyOutcome {
    std::string path;                   // redacted display text of the flags file
    std::optional<std::string> backup;  // redacted display text of the copy of a foreign file
    uint64_t flag_count = 0;            // 0 for removals
    ApplyStatus status = ApplyStatus::Written;
    bool operator==(const ApplyOutcome&) const = default;
};

// The file as Corvyn writes it: pretty JSON, two-space indentation, every value a string, names
// in byte order, one "\n" at the end.
std::string flags_file_bytes(const FlagMap& flags);

// Reads a flags file. Only "not found" means there is no file; any other failure is returned, so
// a file that can't be read is never treated as absent and replaced without its copy.
// A Fast Flags file larger than this is refused, not read.
inline constexpr uint64_t kFlagsFileLimit = 16u << 20;

tl::expected<std::optional<std::string>, util::IoError> read_flags_file(
    const std::filesystem::path& path);

// Writes `flags` into the version folder's flags file (an empty set removes Corvyn's own file).
// `copy_folder` is the "roblox" subfolder of the backups folder.
tl::expected<ApplyOutcome, util::IoError> apply_flags_to_version(
    const std::filesystem::path& version_folder, const FlagMap& flags, Ownership& ledger,
    const std::filesystem::path& copy_folder, const util::Clock& clock);

// Removes the version folder's flags file when it is Corvyn's own, or with `force` after copying
// a foreign one.
tl::expected<ApplyOutcome, util::IoError> remove_flags_from_version(
    const std::filesystem::path& version_folder, Ownership& ledger, bool force,
    const std::filesystem::path& copy_folder, const util::Clock& clock);

// The removal itself: `bytes` is none when there is no file.
tl::expected<ApplyOutcome, util::IoError> remove_flags_file(
    const std::filesystem::path& path, const std::optional<std::string>& bytes, Ownership& ledger,
    bool force, const std::filesystem::path& version_folder,
    const std::filesystem::path& copy_folder, const util::Clock& clock);

// The name of a copy: "ClientAppSettings-<version folder name or unknown>-<UTC stamp>.json".
std::string foreign_copy_name(const std::filesystem::path& version_folder, util::SysTime now);

// Copies a foreign flags file's bytes into the copy folder and returns the copy's path.
tl::expected<std::filesystem::path, util::IoError> backup_foreign_flags_file(
    const std::filesystem::path& path, std::string_view bytes,
    const std::filesystem::path& version_folder, const std::filesystem::path& copy_folder,
    const util::Clock& clock);

}  // namespace corvyn::flags
