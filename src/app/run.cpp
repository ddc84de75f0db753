/*
 * Picks the start mode from the command-line arguments, and runs the normal start up to a loaded
 * AppState. choose_mode only scans for flags. start_core finds the folders from the executable's
 * path and reads the log level from the settings file before logging exists. It then loads the
 * state, and each failure becomes exit code 1.
 */
#include "app/run.h"

#include <cstdio>

#include "core/logging.h"
#include "core/project.h"
#include "config/settings_load.h"

namespace corvyn {

namespace app {

namespace {

const core::Logger run_log{"corvyn_lib"};

void print_line(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

// The first pass returns at the first "--import-font", so it wins over "--cleanup" wherever each
// sits. For example, {"prog", "--cleanup", "--import-font", "a.ttf"} gives ImportFont with source
// "a.ttf". When the flag is the last argument, has_font_source stays false.
ModeChoice choose_mode(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--import-font") {
            ModeChoice choice;
            choice.mode = StartMode::ImportFont;
            if (i + 1 < args.size()) {
                choice.has_font_source = true;
                choice.font_source = args[i + 1];
            }
            return choice;
        }
    }
    ModeChoice choice;
    for (const auto& arg : args)
        if (arg == "--cleanup") choice.mode = StartMode::Cleanup;
    return choice;
}

tl::expected<std::unique_ptr<AppState>, int> start_core(AppStateDeps deps) {
    auto executable = platform::executable_path();
    tl::expected<AppFolders, util::IoError> folders =
        executable ? resolve_folders(deps.env, *executable)
                   : tl::expected<AppFolders, util::IoError>(tl::unexpected(executable.error()));
    if (!folders) {
        // Logging isn't started yet, since it needs the logs folder, so this failure only reaches
        // stderr.
        print_line("Corvyn couldn't find its folders: " + folders.error().text);
        return tl::unexpected(1);
    }
    (void)create_folders(*folders);  // AppState::load creates them again and reports a failure

    core::LogLevel level = config::read_startup_log_level(config::settings_file_path(folders->config));
    core::init_logging(folders->logs, level, deps.clock ? deps.clock : util::system_clock());
    run_log.info("Corvyn {} starting{}", kVersion, folders->portable ? " (portable)" : "");

    auto state = AppState::load(std::move(*folders), std::move(deps));
    if (!state) {
        run_log.error("Startup failed: {}", state.error());
        core::flush_log_sink();
        print_line(state.error());
        return tl::unexpected(1);
    }
    return std::move(*state);
}

}  // namespace app

}  // namespace corvyn
