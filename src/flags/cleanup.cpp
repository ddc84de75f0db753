/*
 * Deletes the flags files listed in the ownership ledger and counts what happened to each. For
 * every ledger key it works out the Roblox version folder two levels above the file and passes
 * that folder to remove_flags_from_version, which removes, keeps or copies the file and updates
 * the ledger. Errors and statuses are added up in a CleanupSummary, which can then be printed as
 * text or as compact JSON. The ledger is changed during the walk, so the ledger header's rule
 * applies: the caller holds the ledger's lock throughout.
 */
#include "flags/cleanup.h"

#include <vector>

#include "core/logging.h"
#include "core/redact.h"
#include "flags/apply.h"
#include "util/json_writer.h"

namespace corvyn::flags {

namespace {

const core::Logger cleanup_log{"corvyn::cleanup"};

}  // namespace

CleanupSummary remove_written_flags(Ownership& ledger, bool force,
                                    const std::filesystem::path& copy_folder,
                                    const util::Clock& clock) {
    CleanupSummary summary;
    // Removals forget entries, so the walk goes over a copy of the keys.
    std::vector<std::string> keys;
    for (const auto& [key, entry] : ledger.files) keys.push_back(key);

    for (const std::string& key : keys) {
        // Keys keep the case of the path where the file system does, so the key is the path.
        const std::filesystem::path path(key);
        const std::filesystem::path settings_folder = path.parent_path();
        // A key with no folder part, such as "c.json", has an empty parent and is skipped without
        // being counted anywhere.
        if (settings_folder.empty() || settings_folder == path) continue;
        const std::filesystem::path version_folder = settings_folder.parent_path();
        // For "a/b/c.json" the settings folder is "a/b" and the version folder is "a". A key of
        // "b/c.json" gives an empty version folder and is skipped, so the three counts can add up
        // to fewer than the number of keys.
        if (version_folder.empty() || version_folder == settings_folder) continue;

        auto outcome = remove_flags_from_version(version_folder, ledger, force, copy_folder, clock);
        if (!outcome) {
            cleanup_log.warn("Couldn't remove {}: {}", core::redact_path_text(path),
                             outcome.error().text);
            ++summary.kept_foreign;
            continue;
        }
        switch (outcome->status) {
            case ApplyStatus::Removed: ++summary.removed; break;
            case ApplyStatus::LeftForeignFile: ++summary.kept_foreign; break;
            // Every status not named above falls here, so a status added later is counted as
            // already gone.
            default: ++summary.already_gone; break;
        }
    }
    return summary;
}

std::string fmt_cleanup_summary(const CleanupSummary& summary) {
    return "CleanupSummary { removed: " + std::to_string(summary.removed) +
           ", kept_foreign: " + std::to_string(summary.kept_foreign) +
           ", already_gone: " + std::to_string(summary.already_gone) + " }";
}

std::string serialize_cleanup_summary_json(const CleanupSummary& summary) {
    json::Writer w;
    // The JSON keys are camelCase, while the text form uses the struct's snake_case field names.
    w.begin_object()
        .key("removed").unsigned_integer(summary.removed)
        .key("keptForeign").unsigned_integer(summary.kept_foreign)
        .key("alreadyGone").unsigned_integer(summary.already_gone)
        .end_object();
    return w.take();
}

}  // namespace corvyn::flags
