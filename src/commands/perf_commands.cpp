#include "app/app_state.h"
#include "app/perf_wiring.h"
#include "commands/commands.h"

namespace corvyn::commands {

namespace {

// A page says it shows live figures (active) or has stopped; the monitor then follows the rule.
Reply perf_watch(CommandContext& ctx, const Args& args) {
    perf::set_watcher(ctx.state->perf_monitor, args.text("source"), args.flag("active"));
    app::sync_perf_monitor(*ctx.state);
    return reply_null();
}

}  // namespace

void register_perf_commands(Dispatcher& d) { d.set_body("perf_watch", perf_watch); }

}  // namespace corvyn::commands
