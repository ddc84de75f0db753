#pragma once

// Saving the customisation record and re-applying it to a Roblox version folder.

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>

#include "core/problem.h"
#include "mods/apply.h"
#include "mods/mods_context.h"
#include "mods/mods_slot.h"

namespace corvyn::mods {

// Writes mods.json under the customisation lock, then, unless Roblox runs or no install is
// detected, re-applies to the current install and refreshes the detection. Whether it applied
// now, or "Couldn't save your customisations.". The caller holds the mods work lock.
tl::expected<bool, core::Problem> save_mods_config(ModsContext& ctx);

// Applies the record to one version folder: the picture wheel rebuild, the apply under the ledger
// lock, the ledger save, the log line and the last report. Nothing when nothing is customised and
// the ledger is empty. The caller holds the mods work lock.
std::optional<ApplyReport> reapply_customisations(ModsSlot& mods, const std::filesystem::path& version_folder);

}  // namespace corvyn::mods
