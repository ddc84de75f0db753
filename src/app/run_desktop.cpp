// The desktop program: the mode choice, the normal start, and the GTK shell's event loop. Only
// the executable links this file, so the core and its tests never see GTK.

#include <optional>
#include <cstdlib>

#include "core/logging.h"
#include "app/modes.h"
#include "app/run.h"
#include "app/tray_icon.h"
#include "app/window_rules.h"
#include "commands/commands.h"
#include "shell/app_config.h"
#include "shell/gtk/gtk_shell.h"
#include "util/json_writer.h"

namespace corvyn {

namespace {

// Wraps the text as a JSON string literal, so a reply built from a command name stays valid JSON
// even when the name holds quotes or backslashes.
std::string json_string(const std::string& text) {
    json::Writer w;
    w.string(text);
    return w.take();
}

}  // namespace

// Both special modes leave through std::_Exit with their own result before start_core, so no
// logging or AppState is ever built for them.
int run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    app::ModeChoice choice = app::choose_mode(args);
    if (choice.mode == app::StartMode::ImportFont)
        std::_Exit(app::run_font_import_mode(
            choice.has_font_source ? std::optional<std::string>(choice.font_source) : std::nullopt));
    if (choice.mode == app::StartMode::Cleanup) std::_Exit(app::run_cleanup_mode());
    app::AppStateDeps deps;
    deps.args = args;
    auto started = app::start_core(std::move(deps));
    if (!started) return started.error();
    app::AppState& state = **started;

    // The dispatcher is built before any shell exists, with nullptr in its context. The setup hook
    // later hands it the shell through set_shell and points the state's event sink at the shell,
    // before setup_app runs.
    commands::Dispatcher dispatcher(commands::CommandContext{&state, nullptr}, state.runtime);
    commands::register_all_commands(dispatcher);

    shell::ShellOptions options;
    options.window_state_file = state.folders.config / ".window-state.json";
    shell::ShellHooks hooks;
    hooks.setup = [&](shell::Shell& shell) -> tl::expected<void, std::string> {
        state.set_event_sink(&shell);
        dispatcher.set_shell(&shell);
        return app::setup_app(state, shell);
    };
    hooks.window_event = [&](shell::Shell& shell, shell::WindowEvent& event) {
        app::on_window_event(state, shell, event);
    };
    // The name and the reply are copied first because the call is moved into invoke. When the
    // dispatcher doesn't know the name, the reply reports failure with a JSON string.
    hooks.command = [&](shell::CommandCall call) {
        std::string name = call.name;
        auto reply = call.reply;
        if (!dispatcher.invoke(std::move(call))) reply(false, json_string("Command " + name + " not found"));
    };
    hooks.run_event = [&](shell::Shell&, const shell::RunEvent& event) { app::on_run_event(state, event); };
    hooks.second_instance = [](shell::Shell& shell, const shell::SecondStart&) {
        app::on_second_instance(shell);
    };
    shell::AppConfig config = shell::make_app_config();
    config.window_icon_png = app::tray_icon_png();
    int code = shell::run_gtk_shell(config, options, std::move(hooks), argc, argv);
    // Flushed by hand because std::_Exit runs no destructors or atexit handlers, so buffered log
    // lines would otherwise be lost.
    core::flush_log_sink();
    // Workers that the quit lets go end with the process; nothing waits for them.
    std::_Exit(code);
}

}  // namespace corvyn
