/*
 * Registers the two self-update commands. Each forwards to the app layer with the shared state and
 * turns its error into a problem reply. A check replies with the serialised update state, and an
 * install replies with null once it succeeds.
 */
#include "app/app_state.h"
#include "app/self_update.h"
#include "commands/commands.h"

namespace corvyn::commands {

namespace {

Reply updates_check(CommandContext& ctx, const Args&) {
    auto state = app::check_for_update(*ctx.state);
    if (!state) return reply_problem(std::move(state.error()));
    return reply_json(app::serialize_update_state(*state));
}

Reply updates_install(CommandContext& ctx, const Args&) {
    auto installed = app::install_update(*ctx.state, ctx.shell);
    if (!installed) return reply_problem(std::move(installed.error()));
    return reply_null();
}

}  // namespace

void register_update_commands(Dispatcher& d) {
    d.set_body("updates_check", updates_check);
    d.set_body("updates_install", updates_install);
}

}  // namespace corvyn::commands
