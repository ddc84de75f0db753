// The performance monitor's own cost: one sample pass over this machine (process list, memory,
// processor times, GPU figures, the sample's JSON) with 500 extra processes running, the Roblox
// process watch's look while no player runs, and the work done for every frame of every process
// while frames are counted.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "perf/frame_trace.h"
#include "perf/sampler.h"
#include "platform/linux/linux_perf.h"
#include "platform/perf_source.h"
#include "platform/process_windows.h"
#include "platform/processes.h"
#include "roblox/process.h"
#include "util/time.h"

extern char** environ;

namespace {

using namespace corvyn;

constexpr int kExtraProcesses = 500;

// Sleeping children for the length of the benchmark program, as a busy desktop has.
class SleepingProcesses {
public:
    explicit SleepingProcesses(int count) {
        char program[] = "/bin/sleep";
        char seconds[] = "3600";
        char* argv[] = {program, seconds, nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0) pids_.push_back(pid);
        }
    }
    ~SleepingProcesses() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

SleepingProcesses& sleeping() {
    static SleepingProcesses processes(kExtraProcesses);
    return processes;
}

// The system's figures, with the GPU counters of the DRM clients pointed at a card folder of its
// own, so the per-process GPU reading runs over the real process table on a machine without one.
class BenchPerfSource final : public platform::PerfSource {
public:
    BenchPerfSource() : system_(platform::make_system_perf_source(std::nullopt)) {
        drm_ = std::filesystem::temp_directory_path() / "corvyn-bench-drm";
        std::filesystem::create_directories(drm_ / "card0");
    }
    std::optional<platform::SystemTimes> system_times() override { return system_->system_times(); }
    std::optional<platform::MemoryStatus> memory_status() override { return system_->memory_status(); }
    std::uint32_t processor_count() override { return system_->processor_count(); }
    tl::expected<std::unique_ptr<platform::GpuCounters>, platform::GpuCountersRefused> open_gpu_counters() override {
        return platform::open_drm_gpu_counters(drm_, "/proc", [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        });
    }
    tl::expected<std::unique_ptr<platform::FrameEvents>, platform::FrameEventsRefused> start_frame_events(
        platform::FrameCallback) override {
        return tl::unexpected(platform::FrameEventsRefused{false, "not in the benchmark"});
    }

private:
    std::unique_ptr<platform::PerfSource> system_;
    std::filesystem::path drm_;
};

double process_count(platform::Processes& processes) {
    auto listed = processes.list();
    return listed ? static_cast<double>(listed->size()) : 0.0;
}

// One sample as the monitor takes it each interval, after the first (which sets things up).
void BM_PerfSampleWith500Processes(benchmark::State& state) {
    sleeping();
    perf::MonitorParams params;
    params.interval_ms = 1000;
    params.fps_counter = false;  // frames come from another thread, not the pass
    params.source = std::make_shared<BenchPerfSource>();
    params.processes = platform::make_system_processes();
    params.clock = util::system_clock();
    auto processes = params.processes;
    auto clock = params.clock;
    perf::PerfSampler sampler(std::move(params));
    benchmark::DoNotOptimize(sampler.sample(clock->monotonic()));
    for (auto _ : state) benchmark::DoNotOptimize(perf::serialize_perf_sample(sampler.sample(clock->monotonic())));
    state.counters["processes"] = process_count(*processes);
}

// No window system here: every process counts as having a window.
class NoWindows final : public platform::ProcessWindows {
public:
    std::vector<std::uint32_t> pids_with_visible_window(std::span<const std::uint32_t> pids) override {
        return {pids.begin(), pids.end()};
    }
    std::optional<platform::WindowChoice> largest_window(std::span<const std::uint32_t>) override { return std::nullopt; }
    bool is_visible(platform::WindowHandle) override { return true; }
    std::optional<platform::ClientRect> client_rect(platform::WindowHandle) override { return std::nullopt; }
};

// The Roblox process watch's look (every 2.5 s) while no player runs.
void BM_RobloxWatchPollWith500Processes(benchmark::State& state) {
    sleeping();
    auto processes = platform::make_system_processes();
    NoWindows windows;
    auto clock = util::system_clock();
    benchmark::DoNotOptimize(roblox::running_roblox_pids(*processes, windows, clock->now()));
    for (auto _ : state) benchmark::DoNotOptimize(roblox::running_roblox_pids(*processes, windows, clock->now()));
    state.counters["processes"] = process_count(*processes);
}

// 64 processes presenting 240 frames a second, each ring full (5 s), stamps arriving in turn.
void BM_FrameStampAppend(benchmark::State& state) {
    perf::FrameStampMap map;
    constexpr std::uint32_t kProcesses = 64;
    constexpr double kStep = 1.0 / (240.0 * kProcesses);
    double t = 13'400'000'000.0;
    std::uint32_t pid = 0;
    for (int i = 0; i < 240 * 5 * static_cast<int>(kProcesses); ++i, t += kStep) map.append(1000 + i % kProcesses, t);
    for (auto _ : state) {
        map.append(1000 + pid, t);
        pid = (pid + 1) % kProcesses;
        t += kStep;
    }
    state.counters["processes"] = static_cast<double>(map.process_count());
}

}  // namespace

BENCHMARK(BM_PerfSampleWith500Processes)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_RobloxWatchPollWith500Processes)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_FrameStampAppend)->Unit(benchmark::kNanosecond)->Repetitions(5)->DisplayAggregatesOnly(true);
