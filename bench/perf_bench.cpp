// The performance monitor's own cost: one sample pass over this machine (process list, memory,
// processor times, the sample's JSON), and the work done for every frame of every process while
// frames are counted.

#include <benchmark/benchmark.h>

#include "perf/frame_trace.h"
#include "perf/sampler.h"
#include "platform/perf_source.h"
#include "platform/processes.h"
#include "util/time.h"

namespace {

using namespace corvyn;

void BM_PerfSamplePass(benchmark::State& state) {
    perf::MonitorParams params;
    params.interval_ms = 1000;
    params.fps_counter = false;  // frames come from another thread, not the pass
    params.source = platform::make_system_perf_source(std::nullopt);
    params.processes = platform::make_system_processes();
    params.clock = util::system_clock();
    auto processes = params.processes;
    auto clock = params.clock;
    perf::PerfSampler sampler(std::move(params));
    for (auto _ : state) benchmark::DoNotOptimize(perf::serialize_perf_sample(sampler.sample(clock->monotonic())));
    auto listed = processes->list();
    state.counters["processes"] = listed ? static_cast<double>(listed->size()) : 0.0;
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

BENCHMARK(BM_PerfSamplePass)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_FrameStampAppend)->Unit(benchmark::kNanosecond)->Repetitions(5)->DisplayAggregatesOnly(true);
