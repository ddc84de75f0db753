#pragma once

// The flags half of the step that runs for each new Roblox version folder while the flags keeper
// watches: the active profile's flags are validated and written into the new folder.

#include <filesystem>

#include "flags/flag_map.h"
#include "flags/ledger.h"
#include "util/time.h"

namespace corvyn::flags {

// Writes `active_flags` into the new version folder when there are any and they validate (the
// caller holds the ledger's lock). Returns true when a write was attempted, successful or not:
// the caller then saves the ledger and refreshes the install detection, after releasing the lock.
bool reapply_flags_to_version(const FlagMap& active_flags,
                              const std::filesystem::path& version_folder, Ownership& ledger,
                              const std::filesystem::path& copy_folder, const util::Clock& clock);

}  // namespace corvyn::flags
