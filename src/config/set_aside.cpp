#include "config/set_aside.h"

#include <fmt/format.h>

#include "util/fs.h"

namespace corvyn::config {

namespace {

// More set-aside files of one store within one second than any start could make.
constexpr unsigned kMaxAttempts = 1000;

}  // namespace

std::filesystem::path set_aside_path(const std::filesystem::path& file, util::SysTime now,
                                     unsigned attempt) {
    std::string name = util::path_text(file.stem());
    name += ".unreadable-";
    name += util::format_file_stamp(now);
    if (attempt > 1) name += fmt::format("-{}", attempt);
    name += ".json";
    return file.parent_path() / name;
}

tl::expected<std::filesystem::path, util::IoError> set_aside_file(const std::filesystem::path& file,
                                                                  const util::Clock& clock) {
    util::SysTime now = clock.now();
    for (unsigned attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        std::filesystem::path target = set_aside_path(file, now, attempt);
        auto moved = util::rename_file_no_replace(file, target);
        if (moved) return target;
        if (moved.error().kind != util::IoKind::AlreadyExists) return tl::unexpected(moved.error());
    }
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

SetAsideOutcome set_aside_unreadable_store(const std::filesystem::path& file,
                                           std::string_view error, const core::Logger& log,
                                           const util::Clock& clock,
                                           std::string_view display_name) {
    std::string name =
        display_name.empty() ? util::path_text(file.filename()) : std::string(display_name);
    SetAsideOutcome outcome;
    std::string warning = unreadable_store_warning(name, error);
    if (auto moved = set_aside_file(file, clock)) {
        outcome.moved_to = *moved;
        outcome.notice = unreadable_store_notice(name);
    } else {
        outcome.move_error = moved.error();
        warning += set_aside_failed_note(moved.error());
    }
    log.warn("{}", warning);
    return outcome;
}

}  // namespace corvyn::config
