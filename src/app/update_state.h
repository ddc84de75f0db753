/*
 * Defines the self-update states as seven small structs joined in one std::variant, so exactly one
 * state is held at a time; only the up-to-date, available, downloading and failed states carry
 * data. The JSON writer is only forward-declared, since callers either pass in their own writer or
 * take the finished text from serialize_update_state.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "util/time.h"

namespace corvyn::json {
class Writer;
}

namespace corvyn::app {

// The self-update state, published on update://state.
struct UpdateIdle {};
struct UpdateChecking {};
struct UpdateUpToDate {
    util::SysTime checked_at;
};
struct UpdateAvailable {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
};
struct UpdateDownloading {
    uint64_t downloaded = 0;
    std::optional<uint64_t> total;
};
struct UpdateInstalling {};
struct UpdateFailed {
    std::string message;
};

using UpdateState = std::variant<UpdateIdle, UpdateChecking, UpdateUpToDate, UpdateAvailable,
                                 UpdateDownloading, UpdateInstalling, UpdateFailed>;

void write_update_state(json::Writer& writer, const UpdateState& state);
std::string serialize_update_state(const UpdateState& state);

}  // namespace corvyn::app
