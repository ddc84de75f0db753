/*
 * Turns the page's launch requests into session calls: a launch from pasted input, a restart that
 * may rejoin, the dismissal of a failed launch, and a parse-only preview of a target. Launch and
 * restart build a launch context from the shared app state on every call and pass the desktop
 * shell along as it is, null included.
 */
#include "app/app_state.h"
#include "app/launch_wiring.h"
#include "commands/commands.h"
#include "roblox/deeplink.h"
#include "session/launch_entry.h"
#include "session/launch_status.h"

namespace corvyn::commands {

namespace {

Reply roblox_launch(CommandContext& ctx, const Args& args) {
    // An absent input is parsed as empty text, so the parser decides how an empty target is
    // refused or read.
    auto target = roblox::parse_launch_target(args.optional_text("input").value_or(""));
    if (!target) return reply_problem(std::move(target.error()));
    auto started =
        session::start_launch(app::launch_context(*ctx.state), ctx.shell, std::move(*target), false);
    if (!started) return reply_problem(std::move(started.error()));
    return reply_null();
}

Reply roblox_restart(CommandContext& ctx, const Args& args) {
    auto started = session::restart_roblox(app::launch_context(*ctx.state), ctx.shell,
                                           args.optional_text("input"), args.flag("rejoin"));
    if (!started) return reply_problem(std::move(started.error()));
    return reply_null();
}

Reply roblox_dismiss_launch(CommandContext& ctx, const Args&) {
    ctx.state->launch.dismiss_failed(ctx.state->events());
    return reply_null();
}

// Parses without starting anything and replies the target as JSON. A bad input comes back as the
// parser's own problem.
Reply roblox_parse_target(CommandContext&, const Args& args) {
    auto target = roblox::parse_launch_target(args.text("input"));
    if (!target) return reply_problem(std::move(target.error()));
    return reply_json(roblox::launch_target_json(*target));
}

}  // namespace

void register_launch_commands(Dispatcher& d) {
    d.set_body("roblox_launch", roblox_launch);
    d.set_body("roblox_restart", roblox_restart);
    d.set_body("roblox_dismiss_launch", roblox_dismiss_launch);
    d.set_body("roblox_parse_target", roblox_parse_target);
}

}  // namespace corvyn::commands
