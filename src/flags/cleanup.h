#pragma once

// Removal of the Fast Flags files Corvyn wrote: every file the ownership ledger knows is deleted
// while its bytes are still Corvyn's; a file somebody else changed stays unless the caller forces
// its removal, and then it is copied first.

#include <cstdint>
#include <filesystem>
#include <string>

#include "flags/ledger.h"
#include "util/time.h"

namespace corvyn::flags {

struct CleanupSummary {
    uint64_t removed = 0;
    uint64_t kept_foreign = 0;  // changed by somebody else (without force), or failed to go
    uint64_t already_gone = 0;
    bool operator==(const CleanupSummary&) const = default;
};

// Walks the ledger (changed in place: removed and vanished files leave it). Failures of single
// files are logged and counted under kept_foreign; the walk goes on.
CleanupSummary remove_written_flags(Ownership& ledger, bool force,
                                    const std::filesystem::path& copy_folder,
                                    const util::Clock& clock = *util::system_clock());

// "CleanupSummary { removed: 1, kept_foreign: 0, already_gone: 2 }"
std::string fmt_cleanup_summary(const CleanupSummary& summary);
// {"removed":1,"keptForeign":0,"alreadyGone":2}
std::string serialize_cleanup_summary_json(const CleanupSummary& summary);

}  // namespace corvyn::flags
