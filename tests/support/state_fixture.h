#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "core/runtime.h"
#include "commands/dispatcher.h"
#include "support/fake_process_windows.h"
#include "support/fake_processes.h"
#include "support/manual_clock.h"
#include "support/memory_registry.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace corvyn::testing {

// The one answer of a command call.
struct CommandAnswer {
    bool ok = false;
    std::string json;  // the result, or the rejection's JSON value
};
// Calls a command through `dispatcher` and waits for its one answer; fails the running test when
// there is no such command or no answer within 10 seconds.
CommandAnswer call_command(commands::Dispatcher& dispatcher, std::string_view name,
                           std::string_view args_json = "{}");

// An application state built by AppState::load on temporary folders, as the program builds it at
// start: the roaming folder and LOCALAPPDATA both lie in one TempDir; processes, windows and the
// registry are fakes, the clock is manual and the system facts are fixed (4 logical processors,
// 60 Hz). Every event goes to `events`; `dispatcher` carries every built command.
//
// Files that must exist before the state is built (a damaged store, a Roblox install) are written
// between constructing with `load_now = false` and calling `load()`.
class StateFixture {
public:
    explicit StateFixture(bool load_now = true);
    ~StateFixture();
    StateFixture(const StateFixture&) = delete;
    StateFixture& operator=(const StateFixture&) = delete;

    // Builds the state and the dispatcher; fails the running test when the load fails.
    void load();

    app::AppFolders folders() const;
    std::filesystem::path local_app_data() const { return dir / "local"; }
    // <LOCALAPPDATA>/Roblox: Roblox's own settings files and its Versions folder.
    std::filesystem::path roblox_folder() const { return local_app_data() / "Roblox"; }

    // A fake Roblox install: <LOCALAPPDATA>/Roblox/Versions/<hash> with an empty
    // RobloxPlayerBeta.exe. Returns the version folder; call `redetect()` for the state to see it.
    std::filesystem::path add_roblox_version(std::string_view hash = "version-0123456789abcdef") const;
    // Runs the install detection again and stores it in the state, as start-up does.
    void redetect();

    using Answer = CommandAnswer;
    // Calls a command through the dispatcher and waits for its one answer.
    Answer call(std::string_view name, std::string_view args_json = "{}") {
        return call_command(*dispatcher, name, args_json);
    }

    TempDir dir;
    std::map<std::string, std::string> env;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    std::shared_ptr<MemoryRegistry> registry = std::make_shared<MemoryRegistry>();
    std::shared_ptr<FakeProcessWindows> windows = std::make_shared<FakeProcessWindows>();
    // Nothing is drawn over unless a test puts its own overlay here before load().
    std::shared_ptr<shade::ShaderOverlayPlatform> shader_overlay = shade::no_shader_overlay();
    app::SystemInfo system;
    // Whether the setup step starts the start-up task (off: it would sleep on the manual clock
    // beside the test's own sleepers).
    bool startup_checks = false;
    RecordingEventSink events;
    std::unique_ptr<app::AppState> state;
    core::Runtime runtime{2, 2};
    std::unique_ptr<commands::Dispatcher> dispatcher;
};

}  // namespace corvyn::testing
