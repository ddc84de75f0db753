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
#include <mutex>
#include <optional>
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

// The ledger the running program keeps, behind its lock.
struct OwnershipSlot {
    std::mutex mutex;
    Ownership ledger;
    // A damaged applied.json left in place at start; saves of the ledger are refused for the run.
    std::optional<util::IoError> kept_file;
};

inline constexpr std::string_view kLedgerFileName = "applied.json";
// A larger applied.json is unreadable.
inline constexpr uint64_t kLedgerFileLimit = 16u << 20;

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

struct LoadedLedger {
    Ownership ledger;
    // A damaged applied.json that couldn't be moved aside: why. It is never written over in
    // this run (pass it to save_ownership_ledger).
    std::optional<util::IoError> keep_file;
    // For the user, when a damaged file was moved aside.
    std::optional<std::string> notice;
};

// Reads applied.json at start. Never fails: a missing file gives an empty ledger silently; one
// that exists but can't be read or isn't a ledger is set aside with a warning and a notice, and
// the ledger starts empty. When the move fails too, the file stays and keep_file says why.
LoadedLedger load_ownership_ledger(const std::filesystem::path& path, const util::Clock& clock);

// Reads applied.json and changes nothing: a missing file is an empty ledger; otherwise the
// ledger, or why the file isn't one.
tl::expected<Ownership, std::string> read_ownership_ledger(const std::filesystem::path& path);

// Writes the ledger to `path` through the atomic writer.
tl::expected<void, util::IoError> write_ownership_ledger(const Ownership& ledger,
                                                         const std::filesystem::path& path);

// Writes the ledger to applied.json in the config folder; a failure is logged, not returned.
// `kept` is LoadedLedger::keep_file: a damaged file still in place is not written over.
// The application state's wrapper takes the ledger's lock around this call.
void save_ownership_ledger(const Ownership& ledger, const std::filesystem::path& config_folder,
                           const std::optional<util::IoError>& kept = std::nullopt);

}  // namespace corvyn::flags
