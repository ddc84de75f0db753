/*
 * Answers the page's Roblox queries: install detection refreshed against the configured install
 * folder, the latest client version through a cached lookup, and the current build issue. Each
 * reply is simply the serialised form of what the call returns.
 */
#include "app/app_state.h"
#include "core/logging.h"
#include "commands/commands.h"
#include "roblox/builds.h"
#include "roblox/cdn.h"
#include "roblox/detect.h"

namespace corvyn::commands {

namespace {

Reply roblox_detect(CommandContext& ctx, const Args&) {
    app::AppState& state = *ctx.state;
    auto install_dir = state.settings->snapshot().roblox.install_dir;
    // The install folder comes from a settings snapshot, so a folder the user set takes part in
    // the refresh, together with the roots, the previous detection and the event sink.
    auto detection = roblox::refresh_detection(state.roots, install_dir, state.detection, state.events());
    return reply_json(roblox::serialize_detection(detection));
}

Reply roblox_latest(CommandContext& ctx, const Args& args) {
    app::AppState& state = *ctx.state;
    auto latest = roblox::get_latest_roblox(
        state.latest_roblox, *state.clock, args.flag("refresh"), [&state] {
            return roblox::fetch_client_version(*state.web_client, state.endpoints.client_settings,
                                                *state.clock, {});
        });
    return reply_json(roblox::serialize_latest_roblox(latest));
}

Reply builds_issue(CommandContext& ctx, const Args&) {
    return reply_json(roblox::serialize_build_issue(ctx.state->build_issue.get()));
}

}  // namespace

void register_roblox_commands(Dispatcher& d) {
    d.set_body("roblox_detect", roblox_detect);
    d.set_body("roblox_latest", roblox_latest);
    d.set_body("builds_issue", builds_issue);
}

}  // namespace corvyn::commands
