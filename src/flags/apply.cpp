/*
 * Writes, leaves or deletes a version folder's flags file depending on whether the ownership
 * ledger records it as the program's own. Each entry point first reads the current file. It
 * compares that file with the bytes it would write and with the ledger, and copies a foreign file
 * into the copy folder before touching it. Only then does it write or remove the file, and it
 * updates the ledger last, so a failed step leaves the ledger as it was. Applying an empty flag
 * set takes the removal path without force.
 */
#include "flags/apply.h"

#include "core/logging.h"
#include "core/redact.h"
#include "util/fs.h"
#include "util/json_writer.h"

namespace corvyn::flags {

namespace {

static const core::Logger flags_apply_log{"corvyn::flags::apply"};

// The last component of a folder path, like a file name but ignoring trailing separators.
std::optional<std::string> folder_name(const std::filesystem::path& folder) {
    // Trailing slashes are stripped first because the filename of "versions/abc/" is empty.
    // "versions/abc//" trims to "versions/abc" and yields "abc", while a lone "/" is kept and
    // yields nothing.
    std::string text = folder.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::filesystem::path trimmed(text);
    std::filesystem::path name = trimmed.filename();
    // Paths such as ".", ".." or the root give no usable name, and the caller substitutes
    // "unknown".
    if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
    return util::path_text(name);
}

}  // namespace

std::string_view apply_status_name(ApplyStatus status) {
    switch (status) {
        case ApplyStatus::Written: return "Written";
        case ApplyStatus::Unchanged: return "Unchanged";
        case ApplyStatus::Removed: return "Removed";
        case ApplyStatus::NothingToRemove: return "NothingToRemove";
        case ApplyStatus::LeftForeignFile: return "LeftForeignFile";
    }
    return "Written";
}

std::string flags_file_bytes(const FlagMap& flags) {
    json::Writer w(json::Writer::Style::Pretty);
    w.begin_object();
    for (const auto& [name, value] : flags) w.key(name).string(value);
    w.end_object();
    std::string bytes = w.take();
    // The newline is part of the compared content. apply_flags_to_version matches these bytes
    // exactly against the file on disk, so any change to this layout makes existing files differ
    // from fresh output.
    bytes += '\n';
    return bytes;
}

tl::expected<std::optional<std::string>, util::IoError> read_flags_file(
    const std::filesystem::path& path) {
    auto bytes = util::read_file_bounded(path, kFlagsFileLimit);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    // A file that is present but empty stays a present empty string; only NotFound becomes the
    // empty optional.
    if (bytes.error().kind == util::IoKind::NotFound) return std::optional<std::string>();
    return tl::unexpected(bytes.error());
}

std::string foreign_copy_name(const std::filesystem::path& version_folder, util::SysTime now) {
    return "ClientAppSettings-" + folder_name(version_folder).value_or("unknown") + "-" +
           util::format_file_stamp(now) + ".json";
}

tl::expected<std::filesystem::path, util::IoError> backup_foreign_flags_file(
    const std::filesystem::path& path, std::string_view bytes,
    const std::filesystem::path& version_folder, const std::filesystem::path& copy_folder,
    const util::Clock& clock) {
    std::filesystem::path copy = copy_folder / foreign_copy_name(version_folder, clock.now());
    // The atomic writer creates the folder; a copy made in the same second is replaced.
    if (auto written = util::write_file_atomic(copy, bytes); !written)
        return tl::unexpected(written.error());
    flags_apply_log.info("Backed up existing {} to {}", core::redact_path_text(path),
                         core::redact_path_text(copy));
    return copy;
}

tl::expected<ApplyOutcome, util::IoError> apply_flags_to_version(
    const std::filesystem::path& version_folder, const FlagMap& flags, Ownership& ledger,
    const std::filesystem::path& copy_folder, const util::Clock& clock) {
    const std::filesystem::path path = client_app_settings_path(version_folder);
    auto existing = read_flags_file(path);
    if (!existing) return tl::unexpected(existing.error());

    // With no flags the file is removed without force. A foreign file is therefore left in place
    // and reported as LeftForeignFile, not copied and deleted.
    if (flags.empty())
        return remove_flags_file(path, *existing, ledger, false, version_folder, copy_folder, clock);

    const std::string bytes = flags_file_bytes(flags);
    const uint64_t flag_count = flags.size();
    // The outcome starts as Written with the new flag count; the branches below only change its
    // status or add the backup text.
    ApplyOutcome outcome{core::redact_path_text(path), std::nullopt, flag_count, ApplyStatus::Written};

    if (*existing && **existing == bytes) {
        // Identical content counts as Corvyn's own, whoever wrote it.
        record_owned_file(ledger, path, bytes, flag_count, clock.now());
        outcome.status = ApplyStatus::Unchanged;
        return outcome;
    }
    // A differing file that the ledger does not own is copied before it is overwritten. If the
    // copy fails, the error returns before the write, so the original stays on disk.
    if (*existing && !ledger_owns_file(ledger, path, **existing)) {
        auto copy = backup_foreign_flags_file(path, **existing, version_folder, copy_folder, clock);
        if (!copy) return tl::unexpected(copy.error());
        outcome.backup = core::redact_path_text(*copy);
    }
    if (auto written = util::write_file_atomic(path, bytes); !written)
        return tl::unexpected(written.error());
    // The ledger is updated only after the write succeeded, so a failed write leaves it describing
    // the file that is still there.
    record_owned_file(ledger, path, bytes, flag_count, clock.now());
    flags_apply_log.info("Wrote {} flags to {}", flag_count, outcome.path);
    return outcome;
}

tl::expected<ApplyOutcome, util::IoError> remove_flags_from_version(
    const std::filesystem::path& version_folder, Ownership& ledger, bool force,
    const std::filesystem::path& copy_folder, const util::Clock& clock) {
    const std::filesystem::path path = client_app_settings_path(version_folder);
    auto existing = read_flags_file(path);
    if (!existing) return tl::unexpected(existing.error());
    return remove_flags_file(path, *existing, ledger, force, version_folder, copy_folder, clock);
}

tl::expected<ApplyOutcome, util::IoError> remove_flags_file(
    const std::filesystem::path& path, const std::optional<std::string>& bytes, Ownership& ledger,
    bool force, const std::filesystem::path& version_folder,
    const std::filesystem::path& copy_folder, const util::Clock& clock) {
    ApplyOutcome outcome{core::redact_path_text(path), std::nullopt, 0, ApplyStatus::NothingToRemove};
    // When there is no file, any stale ledger entry for this path is dropped and NothingToRemove
    // is reported.
    if (!bytes) {
        forget_owned_file(ledger, path);
        return outcome;
    }
    if (!ledger_owns_file(ledger, path, *bytes)) {
        // Without force, a foreign file is neither copied nor deleted, and the ledger is not
        // touched.
        if (!force) {
            outcome.status = ApplyStatus::LeftForeignFile;
            return outcome;
        }
        auto copy = backup_foreign_flags_file(path, *bytes, version_folder, copy_folder, clock);
        if (!copy) return tl::unexpected(copy.error());
        outcome.backup = core::redact_path_text(*copy);
    }
    // A failed removal returns before the ledger entry is forgotten, which keeps the ledger in
    // step with the file that remains.
    if (auto removed = util::remove_file(path); !removed) return tl::unexpected(removed.error());
    forget_owned_file(ledger, path);
    flags_apply_log.info("Removed {}", outcome.path);
    outcome.status = ApplyStatus::Removed;
    return outcome;
}

}  // namespace corvyn::flags
