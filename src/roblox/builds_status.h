#pragma once

// The state of the build install that the page follows (builds://status): idle, working with its
// progress, or failed with its problem; kept in one slot and announced on every change.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/problem.h"

namespace corvyn::core {
class EventSink;
}

namespace corvyn::roblox {

inline constexpr std::string_view kBuildsStatusEvent = "builds://status";

struct BuildsIdle {
    bool operator==(const BuildsIdle&) const = default;
};
struct BuildsWorking {
    std::string version;
    std::string hash;
    uint64_t done = 0;
    uint64_t total = 0;
    bool operator==(const BuildsWorking&) const = default;
};
struct BuildsFailed {
    core::Problem problem;
    bool operator==(const BuildsFailed&) const = default;
};
using BuildsState = std::variant<BuildsIdle, BuildsWorking, BuildsFailed>;

// {"state":"idle"} / {"state":"working",version,hash,done,total} / {"state":"failed",problem}
std::string serialize_builds_state(const BuildsState& state);

// The one BuildsState, behind its own lock (idle at start, never saved).
class BuildsSlot {
public:
    BuildsState get() const;
    void set(BuildsState state);
    // Stores `working` unless an install is working already (false then, nothing changed).
    bool start(BuildsWorking working);
    // The hash of the install that is working, if any.
    std::optional<std::string> installing_hash() const;

private:
    mutable std::mutex mutex_;
    BuildsState state_ = BuildsIdle{};
};

void emit_builds_status(core::EventSink& events, const BuildsState& state);
// Stores the state, then announces it (a failed emit is ignored).
void set_builds_state(BuildsSlot& slot, core::EventSink& events, BuildsState state);

}  // namespace corvyn::roblox
