/*
 * Helpers for a store of the config folder whose file exists but can't be used. read_store_file
 * tells "no file yet" apart from a file that must be kept. set_aside_file renames the damaged file
 * to a time-stamped name beside it. set_aside_unreadable_store combines that move with the log
 * warning and the user notice. When the move fails, the outcome holds the error, and a store that
 * passes it as `kept` to write_store_file gets a refusal instead of a write.
 */
#include "config/set_aside.h"

#include <fmt/format.h>

#include "util/fs.h"

namespace corvyn::config {

namespace {

// More set-aside files of one store within one second than any start could make.
constexpr unsigned kMaxAttempts = 1000;

}  // namespace

tl::expected<std::optional<std::string>, util::IoError> read_store_file(
    const std::filesystem::path& file, uint64_t limit) {
    auto bytes = util::read_file_bounded(file, limit);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    const util::IoKind kind = bytes.error().kind;
    // A missing file, a non-folder on the path, or a folder in the file's place all count as "no
    // store yet", so the caller starts without it.
    if (kind == util::IoKind::NotFound || kind == util::IoKind::NotADirectory ||
        kind == util::IoKind::IsADirectory)
        return std::optional<std::string>();
    std::error_code ec;
    // The bounded reader can report a folder as invalid input, and this check keeps that case out
    // of the error path. The error_code overload keeps the check from throwing; a failed check
    // counts as "not a folder".
    if (kind == util::IoKind::InvalidInput && std::filesystem::is_directory(file, ec))
        return std::optional<std::string>();
    // Every other failure means a file is there but couldn't be read, so it goes up for the caller
    // to set aside rather than overwrite.
    return tl::unexpected(bytes.error());
}

std::filesystem::path set_aside_path(const std::filesystem::path& file, util::SysTime now,
                                     unsigned attempt) {
    // stem drops only the last extension: "settings.json" gives "settings".
    std::string name = util::path_text(file.stem());
    name += ".unreadable-";
    name += util::format_file_stamp(now);
    // Attempt 1 has no counter, so the first name is the bare stamp. Attempt 3 for "settings.json"
    // gives "settings.unreadable-<stamp>-3.json".
    if (attempt > 1) name += fmt::format("-{}", attempt);
    name += ".json";
    return file.parent_path() / name;
}

tl::expected<std::filesystem::path, util::IoError> set_aside_file(const std::filesystem::path& file,
                                                                  const util::Clock& clock) {
    // The time is read once, so every attempt shares one stamp and only the counter changes.
    util::SysTime now = clock.now();
    for (unsigned attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        std::filesystem::path target = set_aside_path(file, now, attempt);
        // The rename never replaces a target. An existing file of that name yields AlreadyExists,
        // which is the only error that moves on to the next counter.
        auto moved = util::rename_file_no_replace(file, target);
        if (moved) return target;
        if (moved.error().kind != util::IoKind::AlreadyExists) return tl::unexpected(moved.error());
    }
    // Reached only after all 1000 names for this second already exist.
    return tl::unexpected(util::io_error_other("every set-aside name for this second is taken",
                                               util::IoKind::AlreadyExists));
}

std::string unreadable_store_warning(std::string_view file, std::string_view error) {
    return fmt::format("{} was unreadable ({}); starting without it", file, error);
}

std::string unreadable_store_notice(std::string_view file) {
    return fmt::format(
        "Corvyn couldn't read {}, so it started without it. The old file was kept next to the new "
        "one.",
        file);
}

std::string set_aside_failed_note(const util::IoError& error) {
    return fmt::format(
        "; it couldn't be moved aside either ({}), so Corvyn won't write over it "
        "until it restarts",
        error.text);
}

tl::expected<void, util::IoError> write_store_file(const std::filesystem::path& file,
                                                   std::string_view bytes,
                                                   const std::optional<util::IoError>& kept,
                                                   std::string_view display_name) {
    // The refusal keeps the start-up error's kind and repeats its text, naming the file by its
    // display name or its file name.
    if (kept) {
        std::string name =
            display_name.empty() ? util::path_text(file.filename()) : std::string(display_name);
        return tl::unexpected(util::IoError{
            kept->kind, fmt::format("{} couldn't be read or moved aside at start ({}), so Corvyn "
                                    "won't write over it until it restarts",
                                    name, kept->text)});
    }
    return util::write_file_atomic(file, bytes);
}

SetAsideOutcome set_aside_unreadable_store(const std::filesystem::path& file,
                                           std::string_view error, const core::Logger& log,
                                           const util::Clock& clock,
                                           std::string_view display_name) {
    std::string name =
        display_name.empty() ? util::path_text(file.filename()) : std::string(display_name);
    SetAsideOutcome outcome;
    std::string warning = unreadable_store_warning(name, error);
    // On success the notice is set for the user. On failure the notice stays empty, move_error is
    // filled (so keep_file() is true), and the warning gains the failed-move note.
    if (auto moved = set_aside_file(file, clock)) {
        outcome.moved_to = *moved;
        outcome.notice = unreadable_store_notice(name);
    } else {
        outcome.move_error = moved.error();
        warning += set_aside_failed_note(moved.error());
    }
    // The warning is logged in both cases.
    log.warn("{}", warning);
    return outcome;
}

}  // namespace corvyn::config
