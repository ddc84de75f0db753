#pragma once

// The answers a launch may need from outside before it starts the player, each under a hard time
// limit after which the launch goes on without it: the universe of a place (6 seconds) and a
// public server to join (25 seconds); and the number Roblox's frame-rate cap is set to.

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "core/runtime.h"
#include "config/settings.h"
#include "profiles/profile.h"
#include "session/launch_context.h"
#include "session/neighbours.h"
#include "util/time.h"

namespace corvyn::session {

inline constexpr std::chrono::seconds kUniverseLookupLimit{6};
inline constexpr std::chrono::seconds kServerSearchLimit{25};
inline constexpr std::string_view kServerSearchTooLong = "finding a server took too long";
inline constexpr std::string_view kNoRefreshRate = "Couldn't read the display refresh rate.";

// Runs `operation` on the shared runtime while the calling thread waits, sleeping on `clock`
// until the answer arrives or `limit` has passed. At each wake-up the answer is looked at before
// the deadline, so an answer that comes with the deadline still counts. Past the deadline (or on
// `stop`) the operation's stop token is triggered, abandoning it, and the result is none; an
// operation that throws gives none as well.
template <typename T>
std::optional<T> block_with_deadline(core::Runtime& runtime, const util::Clock& clock,
                                     std::chrono::nanoseconds limit,
                                     std::function<T(std::stop_token)> operation,
                                     std::stop_token stop = {}) {
    struct Shared {
        std::mutex mutex;
        std::optional<T> result;
        bool ended = false;
        std::stop_source answered;
        std::stop_source abandon;
    };
    auto shared = std::make_shared<Shared>();
    const util::MonoTime deadline = clock.monotonic() + limit;
    runtime.spawn([shared, operation = std::move(operation)] {
        std::optional<T> value;
        try {
            if (!shared->abandon.stop_requested()) value = operation(shared->abandon.get_token());
        } catch (...) {
        }
        {
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(value);
            shared->ended = true;
        }
        shared->answered.request_stop();
    });
    std::stop_callback wake_on_stop(stop, [shared] { shared->answered.request_stop(); });
    while (true) {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->ended) return std::move(shared->result);
        }
        const util::MonoTime now = clock.monotonic();
        if (stop.stop_requested() || now >= deadline) {
            shared->abandon.request_stop();
            return std::nullopt;
        }
        clock.sleep_for(deadline - now, shared->answered.get_token());
    }
}

// The universe of a place, or none when the look-up fails or takes more than 6 seconds.
std::optional<uint64_t> block_on_universe_lookup(const LaunchContext& ctx, uint64_t place_id,
                                                 std::stop_token stop = {});

// A public server of the place, or the search's error text; "finding a server took too long"
// after 25 seconds.
tl::expected<ServerPick, std::string> block_on_server_search(const LaunchContext& ctx,
                                                             uint64_t place_id,
                                                             config::ServerPickMode mode,
                                                             const std::string& region,
                                                             std::stop_token stop = {});

// The value for Roblox's frame-rate cap: robloxDefault -1, matchDisplay the refresh rate held to
// 15..1000, fixed its value when 15..1000, unlimited 9999; or the text why there is none.
tl::expected<int32_t, std::string> fps_cap_value(const profiles::FpsCap& cap,
                                                 std::optional<uint32_t> display_hz);

}  // namespace corvyn::session
