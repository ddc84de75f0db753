/*
 * Turns raw readings into the percentages of a performance sample and writes the sample as JSON.
 * sample_system_cpu compares each reading with one kept in a SystemCpuState the caller owns.
 * roblox_cpu_percent compares each reading with per-process marks that the caller records after
 * each call. main_roblox_pid picks the process whose figures stand for the group.
 * serialize_perf_sample writes every field in a fixed order, with null for each absent figure.
 */
#include "perf/sample.h"

#include <algorithm>

#include "util/json_writer.h"

namespace corvyn::perf {

// Every successful reading replaces the state, even the first or one whose total didn't advance,
// so the next call measures from it. Example: previous idle 600 and total 1000, now idle 1400 and
// total 2000, gives d_total 1000 and d_idle 800, so 200 busy and a result of 20.
std::optional<double> sample_system_cpu(SystemCpuState& state, const std::optional<platform::SystemTimes>& times) {
    if (!times) return std::nullopt;
    const std::uint64_t total = times->kernel + times->user;
    const bool counts = state.has_previous && total > state.total;
    const std::uint64_t previous_idle = state.idle, previous_total = state.total;
    state.idle = times->idle;
    state.total = total;
    state.has_previous = true;
    if (!counts) return std::nullopt;
    const double d_total = static_cast<double>(total - previous_total);
    // An idle count that went backwards counts as no idle time, so the unsigned difference never
    // wraps.
    const double d_idle = times->idle > previous_idle ? static_cast<double>(times->idle - previous_idle) : 0.0;
    const double busy = std::max(0.0, d_total - d_idle);
    return std::min(100.0, busy * 100.0 / d_total);
}

std::optional<double> roblox_cpu_percent(std::span<const platform::ProcessInfo> roblox,
                                         const std::map<std::uint32_t, ProcessCpuMark>& marks,
                                         util::MonoTime instant, double processors) {
    std::optional<double> sum;
    for (const auto& process : roblox) {
        auto mark = marks.find(process.pid);
        if (mark == marks.end()) continue;
        const double wall = instant > mark->second.instant
                                ? std::chrono::duration<double>(instant - mark->second.instant).count()
                                : 0.0;
        // Times are in 100 ns units, 10,000,000 per second. The negated test also skips a NaN
        // interval as well as a zero one, so the division below never divides by zero. Example:
        // 0.5 s of wall time, 4 processors and 1 s of new CPU time give 10,000,000 / (5,000,000 *
        // 4) * 100 = 50.
        if (!(wall * 10'000'000.0 > 0)) continue;
        const double d_cpu = process.cpu_time > mark->second.cpu_time
                                 ? static_cast<double>(process.cpu_time - mark->second.cpu_time)
                                 : 0.0;
        const double share = std::clamp(d_cpu / (wall * 10'000'000.0 * processors) * 100.0, 0.0, 100.0);
        // Only each share is clamped; the sum is not, so several busy processes can add up past
        // 100.
        sum = sum.value_or(0.0) + share;
    }
    return sum;
}

std::uint32_t main_roblox_pid(std::span<const platform::ProcessInfo> roblox) {
    const platform::ProcessInfo* best = nullptr;
    for (const auto& process : roblox)
        if (!best || process.working_set >= best->working_set) best = &process;
    return best ? best->pid : 0;
}

namespace {

void optional_f64(json::Writer& w, const std::optional<double>& value) {
    if (value)
        w.f64(*value);
    else
        w.null();
}

}  // namespace

std::string serialize_perf_sample(const PerfSample& sample) {
    json::Writer w;
    w.begin_object();
    w.key("at").unsigned_integer(sample.at);
    w.key("system").begin_object();
    optional_f64(w.key("cpuPercent"), sample.system.cpu_percent);
    w.key("memoryUsed").unsigned_integer(sample.system.memory_used);
    w.key("memoryTotal").unsigned_integer(sample.system.memory_total);
    optional_f64(w.key("gpuPercent"), sample.system.gpu_percent);
    w.end_object();
    w.key("roblox");
    if (const auto& r = sample.roblox) {
        w.begin_object();
        w.key("pid").unsigned_integer(r->pid);
        w.key("processes").unsigned_integer(r->processes);
        optional_f64(w.key("cpuPercent"), r->cpu_percent);
        w.key("workingSet").unsigned_integer(r->working_set);
        w.key("privateBytes").unsigned_integer(r->private_bytes);
        optional_f64(w.key("gpuPercent"), r->gpu_percent);
        w.key("gpuMemory");
        if (r->gpu_memory)
            w.unsigned_integer(*r->gpu_memory);
        else
            w.null();
        w.key("frames");
        if (r->frames)
            write_frame_stats(w, *r->frames);
        else
            w.null();
        w.end_object();
    } else {
        w.null();
    }
    w.key("gpuError");
    if (sample.gpu_error)
        w.string(*sample.gpu_error);
    else
        w.null();
    w.key("fpsStatus");
    write_fps_status(w, sample.fps_status);
    w.end_object();
    return w.take();
}

}  // namespace corvyn::perf
