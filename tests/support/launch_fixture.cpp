/*
 * Builds a full application state for launch tests through AppState::load, then sets the headless
 * shell as its event sink and gives it a dispatcher holding every registered command. The query
 * helpers read back what the shell recorded: event payloads, main-window operations, opened links
 * and parsed launch statuses. The wait helpers poll a condition every 20 ms of real time.
 * FakeProcessLaunch feeds its own manual clock and in-memory process table into the fixture, and
 * moves that clock only while the launch is asleep on it.
 */
#include "support/launch_fixture.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/launch_wiring.h"
#include "commands/commands.h"
#include "session/launch_status.h"
#include "support/scoped_processes.h"

namespace corvyn::testing {

// Only the wall time carries the offset. Monotonic time and sleeps stay real, so a shift makes a
// process look older without shortening any wait.
util::SysTime OffsetClock::now() const {
    return util::system_clock()->now() + std::chrono::nanoseconds(offset_.load());
}
util::MonoTime OffsetClock::monotonic() const { return util::system_clock()->monotonic(); }
bool OffsetClock::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) const {
    return util::system_clock()->sleep_for(duration, stop);
}

LaunchFixture::LaunchFixture() : LaunchFixture(Options{}) {}

LaunchFixture::LaunchFixture(Options options) {
    // When a clock is given, offset_clock stays null and the wall time can't be shifted.
    if (options.clock) {
        clock = options.clock;
    } else {
        offset_clock = std::make_shared<OffsetClock>();
        clock = offset_clock;
    }
    app::AppStateDeps deps;
    deps.clock = clock;
    deps.registry = registry;
    deps.processes = options.processes
                         ? options.processes
                         : std::make_shared<ScopedProcesses>(platform::make_system_processes(),
                                                             roblox.local_app_data());
    deps.windows = windows;
    deps.system = app::system_info_from("linux", "Debian GNU/Linux 12", "Test processor", 4,
                                        16ull << 30, {}, 60);
    deps.endpoints = options.endpoints ? *options.endpoints
                                       : net::Endpoints{}.rerouted_to("http://127.0.0.1:9");
    auto loaded = app::AppState::load(
        app::AppFolders{dir / "roaming/Corvyn", dir / "roaming/Corvyn/backups",
                        dir / "local/tovel.qem.corvyn/logs", dir / "local/tovel.qem.corvyn/cache", false},
        std::move(deps));
    // If the load fails, the test is marked failed but construction still ends here, and state and
    // dispatcher stay empty.
    if (!loaded) {
        ADD_FAILURE() << loaded.error();
        return;
    }
    state = std::move(*loaded);
    state->set_event_sink(&shell);
    dispatcher = std::make_unique<commands::Dispatcher>(commands::CommandContext{state.get(), &shell},
                                                        state->runtime);
    commands::register_all_commands(*dispatcher);
}

LaunchFixture::~LaunchFixture() {
    // Launch threads use the shell and the windows: end them while both still exist.
    if (state) state->threads.stop_all();
}

std::vector<std::string> LaunchFixture::events_named(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& event : shell.events())
        if (event.name == name) out.push_back(event.payload);
    return out;
}

std::vector<std::string> LaunchFixture::window_ops() const {
    std::vector<std::string> out;
    for (const auto& op : shell.operations()) {
        const json::Value* name = op.find("op");
        const json::Value* label = op.find("label");
        // Operations on other windows are left out, and so are operations missing either field.
        if (!name || !label || label->text != "main") continue;
        if (name->text == "show" || name->text == "hide" || name->text == "minimize" ||
            name->text == "unminimize" || name->text == "focus")
            out.push_back(name->text);
    }
    return out;
}

std::vector<std::string> LaunchFixture::opened_urls() const {
    std::vector<std::string> out;
    for (const auto& op : shell.operations_named("open_url"))
        if (const json::Value* url = op.find("url"); url && !op.find("error")) out.push_back(url->text);
    return out;
}

std::vector<nlohmann::json> LaunchFixture::statuses() const {
    std::vector<nlohmann::json> out;
    for (const auto& payload : events_named(session::kLaunchStatusEvent))
        out.push_back(nlohmann::json::parse(payload));
    return out;
}

std::vector<std::string> LaunchFixture::status_states() const {
    std::vector<std::string> out;
    // A payload without a string state makes get throw.
    for (const auto& status : statuses()) out.push_back(status["state"].get<std::string>());
    return out;
}

session::LaunchContext LaunchFixture::launch_context() const { return app::launch_context(*state); }

bool LaunchFixture::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The deadline is tested only after a failed check, so a condition that is already true
    // returns at once, and the last check may come up to 20 ms past the deadline.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool LaunchFixture::wait_for_launch_end(std::chrono::milliseconds timeout) {
    return wait_until([this] { return !state->launch.get().is_busy(); }, timeout);
}

bool LaunchFixture::wait_for_threads(std::chrono::milliseconds timeout) {
    return wait_until([this] { return state->threads.running() == 0; }, timeout);
}

// clock and processes are declared before f, so they already exist when f's options take them.
// endpoints stays unset, so the fixture reroutes every service to loopback.
FakeProcessLaunch::FakeProcessLaunch() : f(LaunchFixture::Options{clock, processes, {}}) {
    version_folder = f.roblox.install_player();
    neighbours = std::make_shared<FakeNeighbours>(
        session::least_neighbours(app::least_neighbours_parts(*f.state)));
    f.state->neighbours = neighbours;
}

bool FakeProcessLaunch::drive(const std::function<bool()>& done) {
    return LaunchFixture::wait_until([&] {
        if (done()) return true;
        // The clock moves only while some thread sleeps on it, so a launch that is busy working
        // isn't pushed past its waits. For example, a 250 ms sleep wakes after the third 100 ms
        // step.
        if (clock->sleepers() > 0) clock->advance(std::chrono::milliseconds(100));
        return false;
    });
}

bool FakeProcessLaunch::wait_for_start(size_t count) {
    return LaunchFixture::wait_until([&] { return processes->started().size() >= count; });
}

platform::StartRequest FakeProcessLaunch::start_request() const {
    auto started = processes->started();
    // Zero starts and several starts both fail the test and return an empty request.
    if (started.size() != 1) {
        ADD_FAILURE() << "the player was started " << started.size() << " times";
        return {};
    }
    return started.front();
}

}  // namespace corvyn::testing
