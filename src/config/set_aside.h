#pragma once

// Setting aside a store in the config folder that exists but can't be read or parsed: the file
// is moved to "<name>.unreadable-<UTC %Y%m%d-%H%M%S>.json" beside it, never deleted and never
// replaced silently by the next save. Every store of the config folder uses this one helper.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/logging.h"
#include "util/io_error.h"
#include "util/time.h"

namespace corvyn::config {

// Reads a store whole through the bounded reader (regular files only, at most `limit` bytes).
// Nothing when there is no file: missing, or a folder in its place. Any other failure is a file
// that exists and must be kept.
tl::expected<std::optional<std::string>, util::IoError> read_store_file(
    const std::filesystem::path& file, uint64_t limit);

// "<stem>.unreadable-<stamp>.json" beside `file`; from the second attempt on "-<attempt>" goes
// before ".json" ("settings.unreadable-20250301-120000-2.json").
std::filesystem::path set_aside_path(const std::filesystem::path& file, util::SysTime now,
                                     unsigned attempt = 1);

// Moves `file` to the first free set-aside name for the clock's current time; an earlier
// set-aside file is never overwritten. Returns the new path, or the error of the move.
tl::expected<std::filesystem::path, util::IoError> set_aside_file(const std::filesystem::path& file,
                                                                  const util::Clock& clock);

// The texts of a store that has none of its own. `file` is the name the user knows it by.
std::string unreadable_store_warning(std::string_view file, std::string_view error);
std::string unreadable_store_notice(std::string_view file);
// Appended to a store's warning when even the move failed.
std::string set_aside_failed_note(const util::IoError& error);

// Writes a store's file through the atomic writer, unless `kept` is set: a damaged file that
// couldn't be moved aside at start (kept holds why) is still there and is never written over in
// this run. `display_name` defaults to the file's name.
tl::expected<void, util::IoError> write_store_file(const std::filesystem::path& file,
                                                   std::string_view bytes,
                                                   const std::optional<util::IoError>& kept,
                                                   std::string_view display_name = {});

struct SetAsideOutcome {
    std::optional<std::filesystem::path> moved_to;  // the new path when the move worked
    std::optional<util::IoError> move_error;        // why it didn't
    std::optional<std::string> notice;              // for the notice queue, only when moved

    // The damaged file is still in place: its store must not write over it in this run.
    bool keep_file() const { return !moved_to.has_value(); }
};

// Sets aside a store without texts of its own: moves it, logs "{file} was unreadable ({error});
// starting without it" through `log` (with the failed-move note when the move failed) and gives
// the notice "Corvyn couldn't read {file}, so it started without it. ..." when it was moved.
// `display_name` defaults to the file's name.
SetAsideOutcome set_aside_unreadable_store(const std::filesystem::path& file,
                                           std::string_view error, const core::Logger& log,
                                           const util::Clock& clock,
                                           std::string_view display_name = {});

}  // namespace corvyn::config
