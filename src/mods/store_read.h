#pragma once

// Reading a store of the customisations at start: a missing file is the empty value silently; a
// file that can't be read or parsed is set aside with a warning and a notice, never overwritten.

#include <filesystem>
#include <optional>
#include <string>

#include "config/set_aside.h"
#include "core/logging.h"

namespace corvyn::mods {

// `parse` (text) -> tl::expected<T, std::string>.
template <typename T, typename Parse>
T read_or_set_aside(const std::filesystem::path& file, uint64_t limit, const util::Clock& clock,
                    const core::Logger& log, Parse parse, std::optional<util::IoError>& keep_file,
                    std::optional<std::string>& notice) {
    auto text = config::read_store_file(file, limit);
    std::string error;
    if (!text) {
        error = text.error().text;
    } else if (!*text) {
        return T{};
    } else if (auto parsed = parse(**text)) {
        return std::move(*parsed);
    } else {
        error = parsed.error();
    }
    auto outcome = config::set_aside_unreadable_store(file, error, log, clock);
    keep_file = std::move(outcome.move_error);
    notice = std::move(outcome.notice);
    return T{};
}

}  // namespace corvyn::mods
