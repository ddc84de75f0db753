#pragma once

// An application state for launch tests, built by AppState::load the way the program builds it
// at start: the roaming folders in a TempDir, LOCALAPPDATA at a FakeRoblox fixture (so detection,
// Corvyn and the fake player share one Roblox folder), the system's real processes (only those
// started from the fixture's folder are listed), windows from
// an in-memory list, a real clock whose wall time tests can move ahead, fixed system facts
// (4 logical processors, 60 Hz), the headless shell as shell and event sink, and a dispatcher that
// carries every built command with that shell in its context.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "session/launch_context.h"
#include "commands/dispatcher.h"
#include "net/endpoints.h"
#include "shell/headless.h"
#include "support/fake_neighbours.h"
#include "support/fake_process_windows.h"
#include "support/fake_processes.h"
#include "support/fake_roblox.h"
#include "support/manual_clock.h"
#include "support/memory_registry.h"
#include "support/state_fixture.h"
#include "support/temp_dir.h"

namespace corvyn::testing {

// Real time, with a wall time that can be moved ahead (a process then looks older).
class OffsetClock final : public util::Clock {
public:
    util::SysTime now() const override;
    util::MonoTime monotonic() const override;
    bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) const override;
    void shift(std::chrono::nanoseconds by) { offset_ += by.count(); }

private:
    std::atomic<int64_t> offset_{0};
};

class LaunchFixture {
public:
    struct Options {
        std::shared_ptr<util::Clock> clock;               // default: an OffsetClock
        // default: the system's, limited to programs inside the fixture's folder
        std::shared_ptr<platform::Processes> processes;
        // default: every service on a closed loopback port, so nothing reaches the internet
        std::optional<net::Endpoints> endpoints;
    };

    LaunchFixture();
    explicit LaunchFixture(Options options);
    ~LaunchFixture();
    LaunchFixture(const LaunchFixture&) = delete;
    LaunchFixture& operator=(const LaunchFixture&) = delete;

    using Answer = CommandAnswer;
    // Calls a command through the dispatcher and waits for its one answer.
    Answer call(std::string_view name, std::string_view args_json = "{}") {
        return call_command(*dispatcher, name, args_json);
    }

    // The payloads of the events of that name so far.
    std::vector<std::string> events_named(std::string_view name) const;
    // The shell's window operations on the main window so far: "minimize", "hide", ...
    std::vector<std::string> window_ops() const;
    // The links the shell opened.
    std::vector<std::string> opened_urls() const;
    // The payloads of launch://status so far, parsed.
    std::vector<nlohmann::json> statuses() const;
    // The "state" of each launch://status payload, in order.
    std::vector<std::string> status_states() const;
    // What a launch started now works with.
    session::LaunchContext launch_context() const;
    // Waits (in real time) until `done` holds; false when it didn't within `timeout`.
    static bool wait_until(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits until the launch status has left preparing, starting and updating.
    bool wait_for_launch_end(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits until every launch thread (and versions watcher) has ended.
    bool wait_for_threads(std::chrono::milliseconds timeout = std::chrono::seconds(90));

    FakeRoblox roblox;
    TempDir dir;
    std::shared_ptr<OffsetClock> offset_clock;
    std::shared_ptr<util::Clock> clock;
    std::shared_ptr<FakeProcessWindows> windows = std::make_shared<FakeProcessWindows>();
    std::shared_ptr<MemoryRegistry> registry = std::make_shared<MemoryRegistry>();
    shell::HeadlessShell shell;
    std::unique_ptr<app::AppState> state;
    std::unique_ptr<commands::Dispatcher> dispatcher;
};

// A launch on a manual clock with an in-memory process table and fake neighbours: the run goes as
// far as the player's start and then waits on the clock, so what it did up to there can be looked
// at without a real process; `drive` moves the clock on while the launch sleeps.
struct FakeProcessLaunch {
    FakeProcessLaunch();

    // Moves the clock on by 100 ms whenever the launch sleeps, until `done` holds.
    bool drive(const std::function<bool()>& done);
    // Waits (without moving the clock) until the player has been started `count` times.
    bool wait_for_start(size_t count = 1);
    // The one start request so far.
    platform::StartRequest start_request() const;

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    LaunchFixture f;
    // The least behaviour over the fixture's state, with the answers a test sets.
    std::shared_ptr<FakeNeighbours> neighbours;
    std::filesystem::path version_folder;  // with the fake player, which is never run
};

}  // namespace corvyn::testing
