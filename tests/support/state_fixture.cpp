/*
 * Builds an AppState on temporary folders with fake platform parts, sends its events to a recorder
 * and registers every command on a dispatcher that runs on the fixture's runtime. The constructor
 * fixes the environment and the system facts, and load() must come after it, either at once or
 * once the test has written the files the load should find. call_command turns the dispatcher's
 * callback answer into a blocking call. Destruction joins the runtime before it detaches the event
 * sink.
 */
#include "support/state_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/commands.h"
#include "roblox/detect.h"

namespace corvyn::testing {

StateFixture::StateFixture(bool load_now) {
    env["LOCALAPPDATA"] = local_app_data().string();
    // Discord is looked for here, never in the runtime folder of whoever runs the tests.
    env["XDG_RUNTIME_DIR"] = (dir / "run").string();
    system = app::system_info_from("linux", "Debian GNU/Linux 12", "Test processor", 4,
                                   16ull << 30, {}, 60);
    if (load_now) load();
}

StateFixture::~StateFixture() {
    // Asynchronous commands may still hold the state; let them finish first.
    runtime.join();
    // The sink is cleared before the members are torn down, so nothing the state does while being
    // destroyed reaches the recorder.
    if (state) state->set_event_sink(nullptr);
}

app::AppFolders StateFixture::folders() const {
    return app::AppFolders{dir / "roaming/Corvyn", dir / "roaming/Corvyn/backups",
                           dir / "local/tovel.qem.corvyn/logs", dir / "local/tovel.qem.corvyn/cache",
                           false};
}

void StateFixture::load() {
    app::AppStateDeps deps;
    // The lookup runs at each call against the fixture's own map, so the real environment of the
    // test process never reaches the state; an unknown name yields nullopt.
    deps.env = [this](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    deps.clock = clock;
    deps.registry = registry;
    deps.processes = processes;
    deps.windows = windows;
    deps.shader_overlay = shader_overlay;
    deps.system = system;
    // Nothing a test didn't point somewhere of its own reaches beyond this machine (port 9 is
    // closed on loopback).
    deps.endpoints = net::Endpoints{}.rerouted_to("http://127.0.0.1:9");
    deps.endpoints.cloud_region_host = net::Endpoints{}.cloud_region_host;  // resolved by the fakes
    deps.startup_checks = startup_checks;
    auto loaded = app::AppState::load(folders(), std::move(deps));
    // ASSERT_TRUE returns from load() on failure, which leaves state and dispatcher null.
    ASSERT_TRUE(loaded) << loaded.error();
    state = std::move(*loaded);
    state->set_event_sink(&events);
    // The dispatcher holds a raw pointer to the state and runs on the runtime, so both must
    // outlive any command it starts.
    dispatcher = std::make_unique<commands::Dispatcher>(commands::CommandContext{state.get(), nullptr},
                                                        runtime);
    commands::register_all_commands(*dispatcher);
}

std::filesystem::path StateFixture::add_roblox_version(std::string_view hash) const {
    const auto folder = roblox_folder() / "Versions" / hash;
    write_text(folder / "RobloxPlayerBeta.exe", "");
    return folder;
}

void StateFixture::redetect() {
    state->detection.set(
        roblox::detect_roblox_installs(state->roots, state->settings->snapshot().roblox.install_dir));
}

CommandAnswer call_command(commands::Dispatcher& dispatcher, std::string_view name,
                           std::string_view args_json) {
    // The slot is shared with the callback, so an answer that arrives after the wait has given up
    // still writes into live memory.
    struct Slot {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<CommandAnswer> answer;
    };
    auto slot = std::make_shared<Slot>();
    shell::CommandCall call{std::string(name), std::string(args_json), [slot](bool ok, std::string json) {
                                std::lock_guard lock(slot->mutex);
                                slot->answer = CommandAnswer{ok, std::move(json)};
                                slot->cv.notify_all();
                            }};
    // A false return means no command has that name; the caller then gets a default answer with ok
    // false and empty JSON.
    if (!dispatcher.invoke(std::move(call))) {
        ADD_FAILURE() << "no command named " << name;
        return {};
    }
    std::unique_lock lock(slot->mutex);
    // The predicate covers an answer that came before the wait began, as well as spurious
    // wake-ups.
    if (!slot->cv.wait_for(lock, std::chrono::seconds(60), [&] { return slot->answer.has_value(); })) {
        ADD_FAILURE() << name << " gave no answer";
        return {};
    }
    return *slot->answer;
}

}  // namespace corvyn::testing
