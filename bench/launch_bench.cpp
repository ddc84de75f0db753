// Corvyn's own work in a launch: from the roblox_launch command to the moment the player's
// process is started (the fake player installed as RobloxPlayerBeta.exe in a fixture Versions
// folder). Everything in between is ours: parsing, the status, the launch thread, the install
// detection, the profile, the process checks, the Fast Flags file and its ledger, Roblox's
// frame-rate cap and the versions watcher. The player's own start is reported beside it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "commands/commands.h"
#include "commands/dispatcher.h"
#include "net/endpoints.h"
#include "session/launch_status.h"
#include "shell/headless.h"
#include "support/fake_process_windows.h"
#include "support/fake_roblox.h"
#include "support/scoped_processes.h"
#include "support/temp_dir.h"

namespace {

using namespace corvyn;
using Clock = std::chrono::steady_clock;

// Notes when the player's start begins and ends.
class TimedProcesses final : public platform::Processes {
public:
    explicit TimedProcesses(std::shared_ptr<platform::Processes> inner) : inner_(std::move(inner)) {}

    tl::expected<std::vector<platform::ProcessInfo>, util::IoError> list() override { return inner_->list(); }
    tl::expected<platform::Started, util::IoError> start(const platform::StartRequest& request) override {
        auto begun = Clock::now();
        auto started = inner_->start(request);
        std::lock_guard lock(mutex_);
        begun_ = begun;
        ended_ = Clock::now();
        if (started) pid_ = started->pid;
        return started;
    }
    tl::expected<void, util::IoError> end(std::uint32_t pid) override { return inner_->end(pid); }
    platform::WaitResult wait(std::uint32_t pid, std::chrono::milliseconds timeout, std::stop_token stop) override {
        return inner_->wait(pid, timeout, stop);
    }

    struct Start {
        Clock::time_point begun;
        Clock::time_point ended;
        std::uint32_t pid;
    };
    std::optional<Start> take() {
        std::lock_guard lock(mutex_);
        if (!pid_) return std::nullopt;
        Start start{begun_, ended_, *pid_};
        pid_.reset();
        return start;
    }

private:
    std::shared_ptr<platform::Processes> inner_;
    std::mutex mutex_;
    Clock::time_point begun_;
    Clock::time_point ended_;
    std::optional<std::uint32_t> pid_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_LaunchUntilThePlayerStarts(benchmark::State& bench) {
    testing::FakeRoblox roblox;
    roblox.install_player("version-0123456789abcdef", {{"writeLog", false}});
    testing::TempDir dir;
    auto processes = std::make_shared<TimedProcesses>(
        std::make_shared<testing::ScopedProcesses>(platform::make_system_processes(), roblox.local_app_data()));
    app::AppStateDeps deps;
    deps.processes = processes;
    deps.windows = std::make_shared<testing::FakeProcessWindows>();
    deps.system = app::system_info_from("linux", "Debian GNU/Linux 12", "Bench processor", 4, 16ull << 30, {}, 60);
    // Every web service on a closed loopback port: nothing reaches the internet.
    deps.endpoints = net::Endpoints{}.rerouted_to("http://127.0.0.1:9");
    auto loaded = app::AppState::load(
        app::AppFolders{dir / "roaming/Corvyn", dir / "roaming/Corvyn/backups", dir / "local/logs",
                        dir / "local/cache", false},
        std::move(deps));
    if (!loaded) {
        bench.SkipWithError(loaded.error().c_str());
        return;
    }
    auto& state = **loaded;
    shell::HeadlessShell shell;
    state.set_event_sink(&shell);
    // A profile with Fast Flags, so the flags file and the ledger are part of every launch.
    state.profiles.modify([](profiles::ProfileStore& store) { store.active = "quality"; });
    commands::Dispatcher dispatcher(commands::CommandContext{&state, &shell}, state.runtime);
    commands::register_all_commands(dispatcher);

    std::vector<double> own_ms;
    std::vector<double> player_ms;
    for (auto _ : bench) {
        std::atomic<bool> answered{false};
        const auto invoked = Clock::now();
        dispatcher.invoke({"roblox_launch", R"({"input":"https://www.roblox.com/games/1818/Crossroads"})",
                           [&](bool, std::string) { answered = true; }});
        std::optional<TimedProcesses::Start> start;
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (!(start = processes->take()) && Clock::now() < give_up) std::this_thread::yield();
        if (!start) {
            bench.SkipWithError("the player was never started");
            break;
        }
        const double own = std::chrono::duration<double>(start->begun - invoked).count();
        bench.SetIterationTime(own);
        own_ms.push_back(own * 1000);
        player_ms.push_back(std::chrono::duration<double, std::milli>(start->ended - start->begun).count());

        // Not measured: end the wait and the player, ready for the next launch.
        bench.PauseTiming();
        state.threads.stop_all();
        (void)processes->end(start->pid);
        processes->wait(start->pid, std::chrono::seconds(5), {});
        state.launch.set(state.events(), session::LaunchStatus::idle());
        bench.ResumeTiming();
    }
    if (!own_ms.empty()) {
        bench.counters["own_median_ms"] = median(own_ms);
        bench.counters["player_start_median_ms"] = median(player_ms);
    }
    state.threads.stop_all();
}

}  // namespace

BENCHMARK(BM_LaunchUntilThePlayerStarts)->UseManualTime()->Iterations(25)->Unit(benchmark::kMillisecond);
