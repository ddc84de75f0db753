/*
 * After a Roblox update, validates the active flag set and writes it into the new version folder
 * through apply_flags_to_version, logging how it went.
 */
#include "flags/reapply.h"

#include "core/logging.h"
#include "flags/apply.h"
#include "flags/validation.h"

namespace corvyn::flags {

namespace {
static const core::Logger reapply_log{"corvyn::state"};
}

bool reapply_flags_to_version(const FlagMap& active_flags,
                              const std::filesystem::path& version_folder, Ownership& ledger,
                              const std::filesystem::path& copy_folder, const util::Clock& clock) {
    // Returns false only when nothing was attempted, that is, when the set is empty or does not
    // validate. Once an apply is attempted it returns true, even if the apply failed.
    if (active_flags.empty()) return false;
    // A set that doesn't validate is never written; the launch reports it, the keeper stays quiet.
    auto validated = validate_flags(active_flags);
    if (!validated) return false;
    // The validated set is written, not the raw active_flags.
    auto outcome = apply_flags_to_version(version_folder, *validated, ledger, copy_folder, clock);
    if (outcome) {
        reapply_log.info("Applied {} flags to the updated Roblox ({})", outcome->flag_count,
                         apply_status_name(outcome->status));
    } else {
        reapply_log.warn("Couldn't apply flags to the updated Roblox: {}", outcome.error().text);
    }
    return true;
}

}  // namespace corvyn::flags
