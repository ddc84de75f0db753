/*
 * Wraps the two network look-ups a launch waits on in block_with_deadline, each captured into a
 * task that runs on the shared runtime, and turns a timed-out or failed answer into none or an
 * error text. It also maps a profile's frame-rate cap to the number written for Roblox.
 */
#include "session/lookups.h"

#include <algorithm>

#include "roblox/gbs.h"
#include "roblox/web.h"

namespace corvyn::session {

std::optional<uint64_t> block_on_universe_lookup(const LaunchContext& ctx, uint64_t place_id,
                                                 std::stop_token stop) {
    using Answer = tl::expected<uint64_t, std::string>;
    std::function<Answer(std::stop_token)> lookup =
        [client = ctx.web_client, base = ctx.endpoints.roblox_apis, place_id](std::stop_token s) {
            return roblox::lookup_place_universe(*client, base, place_id, s);
        };
    // The answer has two layers: the outer optional is empty on timeout, stop or a throw, and the
    // inner expected holds the look-up's own error.
    auto answer = block_with_deadline<Answer>(ctx.runtime, *ctx.clock, kUniverseLookupLimit,
                                              std::move(lookup), stop);
    // A failed look-up says nothing: the launch falls back to the place's own key.
    if (!answer || !*answer) return std::nullopt;
    return **answer;
}

tl::expected<ServerPick, std::string> block_on_server_search(const LaunchContext& ctx,
                                                             uint64_t place_id,
                                                             config::ServerPickMode mode,
                                                             const std::string& region,
                                                             std::stop_token stop) {
    using Answer = tl::expected<ServerPick, std::string>;
    std::function<Answer(std::stop_token)> search =
        [neighbours = ctx.neighbours, place_id, mode, region](std::stop_token s) {
            return neighbours->find_launch_server(place_id, mode, region, s);
        };
    auto answer = block_with_deadline<Answer>(ctx.runtime, *ctx.clock, kServerSearchLimit,
                                              std::move(search), stop);
    // Timeout, a stop request and a thrown exception all come back as the same "took too long"
    // text; errors from the search itself pass through with their own wording.
    if (!answer) return tl::unexpected(std::string(kServerSearchTooLong));
    return std::move(*answer);
}

tl::expected<int32_t, std::string> fps_cap_value(const profiles::FpsCap& cap,
                                                 std::optional<uint32_t> display_hz) {
    switch (cap.mode) {
        case profiles::FpsCap::Mode::RobloxDefault: return -1;
        case profiles::FpsCap::Mode::Unlimited: return 9999;
        case profiles::FpsCap::Mode::Fixed: return roblox::validate_fixed_fps(cap.value);
        case profiles::FpsCap::Mode::MatchDisplay:
            if (!display_hz) return tl::unexpected(std::string(kNoRefreshRate));
            // The rate is clamped rather than rejected: a 10 Hz reading gives 15, 1440 Hz gives
            // 1000, and 144 Hz stays 144.
            return static_cast<int32_t>(std::clamp<uint32_t>(*display_hz, roblox::kMinFixedFps,
                                                             roblox::kMaxFixedFps));
    }
    // Reached only for a mode value outside the enumerators, which gets Roblox's default of -1.
    return -1;
}

}  // namespace corvyn::session
