#pragma once

// The mods ledger (mods-applied.json): every file the apply wrote into a Roblox version folder,
// what was written and where Roblox's own copy was kept, so the file can later be recognised as
// Corvyn's and put back. The ledger sits behind one lock in the application state; functions
// here that take a `ModLedger` expect the caller to hold it (or to own a private copy).

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/io_error.h"
#include "util/time.h"

namespace corvyn::mods {

struct AppliedFile {
    std::string kind;
    std::string sha256;
    std::optional<std::filesystem::path> original;
    std::optional<std::filesystem::path> path;
    std::optional<std::string> build;
    bool operator==(const AppliedFile&) const = default;
};

struct ModLedger {
    std::map<std::string, AppliedFile> files;  // path key -> entry, byte order of the keys
    // Files an apply is about to write: the entry each had before (none: no entry). The apply
    // saves the ledger with these before it writes any of them, so an apply cut short (a crash, a
    // kill, a power cut) can be settled afterwards from what the files hold. In `files` they
    // already carry their new entry.
    std::map<std::string, std::optional<AppliedFile>> pending;
    bool operator==(const ModLedger&) const = default;
};

// Files of Roblox or of the user larger than this are never read whole.
inline constexpr uint64_t kMaxModFileBytes = uint64_t{512} << 20;
// A larger mods-applied.json is unreadable.
inline constexpr uint64_t kModLedgerLimit = uint64_t{64} << 20;

// The relative text under `base`: split on both separators, empty parts dropped.
std::filesystem::path join_relative_path(const std::filesystem::path& base, std::string_view relative);

// The ledger from the file's text, or why it isn't one.
tl::expected<ModLedger, std::string> parse_mod_ledger(std::string_view text);
// mods-applied.json: pretty, two-space indentation, no final line end; fails for a path that
// isn't valid UTF-8.
tl::expected<std::string, std::string> serialize_mod_ledger(const ModLedger& ledger);

struct LoadedModLedger {
    ModLedger ledger;
    std::optional<util::IoError> keep_file;  // a damaged file still in place: why
    std::optional<std::string> notice;
};

// Reads the ledger at start and settles what an interrupted apply left. A missing file is an empty
// ledger; one that can't be read or isn't a ledger is set aside with a warning and a notice (a
// silent empty ledger would forget which of Roblox's files are Corvyn's).
LoadedModLedger load_mod_ledger(const std::filesystem::path& path, const util::Clock& clock);

// Writes the ledger, unless `kept` says a damaged ledger is still in place.
tl::expected<void, util::IoError> save_mod_ledger(const ModLedger& ledger,
                                                  const std::filesystem::path& path,
                                                  const std::optional<util::IoError>& kept = std::nullopt);

// Settles the files an interrupted apply was about to write: a file that holds the new entry's
// bytes keeps the new entry, any other gets back the entry it had before (or none), and what a cut
// short write left beside it is removed. A file that can't be read stays pending for a later try.
void settle_interrupted_writes(ModLedger& ledger);

// Roblox's own copy of a file: the kept copy when it can be read, else the version folder's.
tl::expected<std::string, util::IoError> read_original_or_current(
    const std::filesystem::path& version_folder, std::string_view relative,
    const std::filesystem::path& originals_build_folder);

// The entry names a kept copy that can be read and has the same bytes as `content`.
bool matches_kept_original(const AppliedFile& entry, std::string_view content);

struct RestoreOutcome {
    enum class Kind { Done, LeftForeign, Failed };
    Kind kind = Kind::Done;
    std::string failure;  // redacted, for Failed
};

// Undoes the entry under `key` (see the table in the tests). Changes the ledger in memory only.
// A target is only touched when its key is the entry's key, it lies under a folder named the
// entry's build, and the entry's kept copy lies inside `originals_folder`; any other entry is
// dropped as left foreign and its file left alone.
RestoreOutcome restore_ledger_entry(const std::string& key, ModLedger& ledger,
                                    const std::filesystem::path& originals_folder);

// Reads a file of Roblox's or of the user's whole, within the size bound.
tl::expected<std::string, util::IoError> read_mod_file(const std::filesystem::path& path);

}  // namespace corvyn::mods
