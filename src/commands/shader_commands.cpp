/*
 * Registers three commands: shader info from the app state, a built-in look's parameters as JSON,
 * and a check that a hotkey text can be parsed. Each failed lookup or parse becomes an
 * invalid-input problem with a hint for the user.
 */
#include "app/shaders.h"
#include "app/shortcuts.h"
#include "core/problem.h"
#include "commands/commands.h"
#include "config/settings.h"
#include "config/settings_json.h"

namespace corvyn::commands {

namespace {

Reply shaders_preset(CommandContext&, const Args& args) {
    // The id must match a built-in look exactly, case included: "cinematic" succeeds, "Cinematic"
    // fails.
    auto params = config::lookup_shader_preset(args.text("id"));
    if (!params)
        return reply_problem(core::invalid_input_problem("That look doesn't exist.", "Pick one from the list."));
    return reply_json(config::write_shader_params_json(*params));
}

Reply shaders_info(CommandContext& ctx, const Args&) { return reply_json(app::shaders_info_json(*ctx.state)); }

Reply shortcut_check(CommandContext&, const Args& args) {
    auto shortcut = app::parse_hotkey(args.text("shortcut"));
    if (!shortcut)
        return reply_problem(core::invalid_input_problem(
            "That hotkey can't be used: " + shortcut.error() + ".", "Hold Ctrl, Alt or Shift and press a key."));
    // Success carries no data: a null reply means the hotkey can be used.
    return reply_null();
}

}  // namespace

void register_shader_commands(Dispatcher& d) {
    d.set_body("shaders_info", shaders_info);
    d.set_body("shaders_preset", shaders_preset);
    d.set_body("shortcut_check", shortcut_check);
}

}  // namespace corvyn::commands
