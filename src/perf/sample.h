#pragma once

// One sample of the performance monitor and the arithmetic behind its figures: the system's
// processor share from two readings of its times, Roblox's processor share from two readings of
// its processes, and the sample's JSON (the payload of "perf://sample").

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "perf/frame_trace.h"
#include "platform/perf_source.h"
#include "platform/processes.h"
#include "util/time.h"

namespace corvyn::perf {

struct SystemCpuState {
    bool has_previous = false;
    std::uint64_t idle = 0;   // 100 ns units
    std::uint64_t total = 0;  // kernel (with idle) plus user
};

// The share of all processors busy since the previous reading; none when this reading failed,
// there was none before, or the total didn't advance. A failed reading leaves the state alone.
std::optional<double> sample_system_cpu(SystemCpuState& state, const std::optional<platform::SystemTimes>& times);

struct ProcessCpuMark {
    std::uint64_t cpu_time = 0;  // 100 ns units
    util::MonoTime instant;
};

// The summed share of the processes that have a mark from the previous sample, each clamped to
// 0..100 before adding; none when every process was skipped.
std::optional<double> roblox_cpu_percent(std::span<const platform::ProcessInfo> roblox,
                                         const std::map<std::uint32_t, ProcessCpuMark>& marks,
                                         util::MonoTime instant, double processors);

// The process with the largest working set; the later one of equals. `roblox` is not empty.
std::uint32_t main_roblox_pid(std::span<const platform::ProcessInfo> roblox);

struct SystemFigures {
    std::optional<double> cpu_percent;
    std::uint64_t memory_used = 0;
    std::uint64_t memory_total = 0;
    std::optional<double> gpu_percent;
};

struct RobloxFigures {
    std::uint32_t pid = 0;
    std::uint64_t processes = 0;
    std::optional<double> cpu_percent;
    std::uint64_t working_set = 0;
    std::uint64_t private_bytes = 0;
    std::optional<double> gpu_percent;
    std::optional<std::uint64_t> gpu_memory;
    std::optional<FrameStats> frames;
};

struct PerfSample {
    std::uint64_t at = 0;  // milliseconds since the Unix epoch
    SystemFigures system;
    std::optional<RobloxFigures> roblox;
    std::optional<std::string> gpu_error;
    FpsStatus fps_status;
};

std::string serialize_perf_sample(const PerfSample& sample);

}  // namespace corvyn::perf
