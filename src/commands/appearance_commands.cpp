/*
 * Commands that set, clear and read the window background through mods, answering with the whole
 * settings record or a Problem.
 */
#include "app/app_state.h"
#include "commands/commands.h"
#include "config/settings.h"
#include "mods/window_background.h"

namespace corvyn::commands {

namespace {

// Shared by set and clear: a Problem becomes a problem reply, otherwise the updated settings are
// sent whole.
Reply settings_result(tl::expected<config::Settings, core::Problem> result) {
    if (!result) return reply_problem(std::move(result.error()));
    return settings_reply(*result);
}

Reply appearance_set_background(CommandContext& ctx, const Args& args) {
    return settings_result(mods::customize_background(*ctx.state->settings, ctx.state->events(), args.path("path")));
}

Reply appearance_clear_background(CommandContext& ctx, const Args&) {
    return settings_result(mods::clear_background(*ctx.state->settings, ctx.state->events()));
}

Reply appearance_background_data(CommandContext& ctx, const Args&) {
    auto url = mods::background_data_url(*ctx.state->settings);
    // No stored background gives a null reply rather than an empty string.
    if (!url) return reply_null();
    // The prefix and Base64 need no escaping in a JSON string.
    return reply_json('"' + *url + '"');
}

}  // namespace

void register_appearance_commands(Dispatcher& d) {
    d.set_body("appearance_set_background", appearance_set_background);
    d.set_body("appearance_clear_background", appearance_clear_background);
    d.set_body("appearance_background_data", appearance_background_data);
}

}  // namespace corvyn::commands
