#pragma once

// The ownership ledger: the SHA-256 of every Fast Flags file Corvyn wrote, keyed by the file's
// path under the platform's path rules. A file is Corvyn's own only while its bytes still hash to
// the recorded value. Kept in applied.json in the config folder.
//
// The ledger sits behind one lock in the application state; every function here that takes an
// `Ownership` expects the caller to hold that lock.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/path_rules.h"
#include "util/io_error.h"
#include "util/time.h"

namespace corvyn::flags {

struct OwnedFile {
    std::string sha256;  // of the exact bytes written, 64 lower-case hex digits
    util::SysTime written_at;
    uint64_t flag_count = 0;
    bool operator==(const OwnedFile&) const = default;
};

struct Ownership {
    std::map<std::string, OwnedFile> files;  // path key -> entry, byte order of the keys
    bool operator==(const Ownership&) const = default;
};

inline constexpr std::string_view kLedgerFileName = "applied.json";

// The key of a path in the ledger.
std::string ledger_key(const std::filesystem::path& path,
                       platform::PathStyle style = platform::native_path_style());

// True when the ledger has an entry under the path's key whose sha256 is that of `bytes`.
bool ledger_owns_file(const Ownership& ledger, const std::filesystem::path& path,
                      std::string_view bytes,
                      platform::PathStyle style = platform::native_path_style());

// Inserts or replaces the entry of the path.
void record_owned_file(Ownership& ledger, const std::filesystem::path& path, std::string_view bytes,
                       uint64_t flag_count, util::SysTime now,
                       platform::PathStyle style = platform::native_path_style());
// Drops the entry of the path, if any.
void forget_owned_file(Ownership& ledger, const std::filesystem::path& path,
                       platform::PathStyle style = platform::native_path_style());

// applied.json: pretty JSON, two-space indentation, no final line end.
std::string serialize_ownership_ledger(const Ownership& ledger);

// Reads applied.json. Never fails: a missing file gives an empty ledger silently; an unreadable
// or damaged one gives an empty ledger with a warning, and the next save replaces it.
Ownership load_ownership_ledger(const std::filesystem::path& path);

// Writes the ledger to `path` through the atomic writer.
tl::expected<void, util::IoError> write_ownership_ledger(const Ownership& ledger,
                                                         const std::filesystem::path& path);

// Writes the ledger to applied.json in the config folder; a failure is logged, not returned.
// The application state's wrapper takes the ledger's lock around this call.
void save_ownership_ledger(const Ownership& ledger, const std::filesystem::path& config_folder);

}  // namespace corvyn::flags
