/*
 * Command bodies for start-up, first run, notices, system info, logs and the main window, each
 * reading the shared AppState through the CommandContext and returning a Reply, bound to their
 * names by register_app_commands. The shell can be absent, so every window action checks it first.
 * The record for first_run_finish is validated twice: once by the record check registered ahead of
 * the body, and again when the body reads it.
 */
#include <algorithm>

#include "app/app_state.h"
#include "app/launch_wiring.h"
#include "app/flags_keeper.h"
#include "app/shaders.h"
#include "core/logging.h"
#include "app/system_info.h"
#include "app/window_rules.h"
#include "commands/bootstrap.h"
#include "commands/commands.h"
#include "commands/first_run.h"
#include "session/launch_entry.h"
#include "session/launch_status.h"
#include "util/json_writer.h"

namespace corvyn::commands {

namespace {

Reply bootstrap(CommandContext& ctx, const Args&) {
    return reply_json(build_bootstrap_json(*ctx.state));
}

// Parses the choices only to test them and drops the result, so the dispatcher can refuse a bad
// record with the reader's own error before the body runs.
tl::expected<void, json::Error> check_first_run_choices(const json::Value& value) {
    auto choices = read_first_run_choices(value);
    if (!choices) return tl::unexpected(choices.error());
    return {};
}

Reply first_run_finish(CommandContext& ctx, const Args& args) {
    auto choices = read_first_run_choices(args.json("choices"));
    // Extraction has already checked the record; this only guards against a missing check.
    if (!choices) return tl::unexpected(Failure(choices.error().text()));
    auto payload = finish_first_run(*ctx.state, ctx.shell, *choices);
    if (!payload) return reply_problem(std::move(payload.error()));
    return reply_json(std::move(*payload));
}

Reply notices_take(CommandContext& ctx, const Args&) {
    json::Writer w;
    w.begin_array();
    // Each notice is written as a JSON string, so an empty queue gives the reply [].
    for (const auto& notice : app::take_notices(*ctx.state)) w.string(notice);
    w.end_array();
    return reply_json(w.take());
}

Reply system_info(CommandContext& ctx, const Args&) {
    return reply_json(app::serialize_system_info(ctx.state->system));
}

Reply logs_tail(CommandContext&, const Args& args) {
    json::Writer w;
    w.begin_array();
    // The limit arrives as a Count argument and is cast to size_t before core::tail_logs picks the
    // entries.
    for (const auto& entry : core::tail_logs(static_cast<size_t>(args.count("limit"))))
        core::write_log_entry(w, entry);
    w.end_array();
    return reply_json(w.take());
}

Reply app_hide(CommandContext& ctx, const Args&) {
    // Without a shell (a core driven on its own) there is no window to hide or show.
    if (ctx.shell && ctx.shell->window_exists(app::kMainWindow)) ctx.shell->hide_window(app::kMainWindow);
    return reply_null();
}

Reply app_quit(CommandContext& ctx, const Args&) {
    if (ctx.shell) app::quit_app(*ctx.state, *ctx.shell);
    return reply_null();
}

Reply app_ready(CommandContext& ctx, const Args&) {
    app::AppState& state = *ctx.state;
    // The switch must match "--autostart" exactly. The window stays hidden only when both that
    // switch and start_minimized are set; for example, a manual start with start_minimized on
    // still shows it.
    bool autostart = std::find(state.args.begin(), state.args.end(), "--autostart") != state.args.end();
    if (ctx.shell && (!autostart || !state.settings->snapshot().general.start_minimized))
        app::show_main_window(*ctx.shell);
    if (state.settings->snapshot().roblox.flag_mode == config::FlagMode::KeepApplied)
        app::start_flags_keeper(state);
    app::update_shader_thread(state);
    // The launch on start runs once per process, and only while Roblox isn't running.
    if (state.settings->snapshot().general.launch_roblox_on_start && !state.roblox_running.load()) {
        bool already = false;
        // Flips launched_on_start from false to true atomically, so only the first app_ready that
        // gets here starts a launch; later calls see true and skip it, even if that first launch
        // failed.
        if (state.launched_on_start.compare_exchange_strong(already, true)) {
            if (auto started = session::start_launch(app::launch_context(state), ctx.shell,
                                                     roblox::AppTarget{}, false);
                !started)
                state.launch.fail_unless_busy(state.events(), std::move(started.error()));
        }
    }
    return reply_null();
}

}  // namespace

void register_app_commands(Dispatcher& d) {
    d.set_body("bootstrap", bootstrap);
    d.set_record_check("first_run_finish", "choices", check_first_run_choices);
    d.set_body("first_run_finish", first_run_finish);
    d.set_body("notices_take", notices_take);
    d.set_body("system_info", system_info);
    d.set_body("logs_tail", logs_tail);
    d.set_body("app_hide", app_hide);
    d.set_body("app_quit", app_quit);
    d.set_body("app_ready", app_ready);
}

}  // namespace corvyn::commands
