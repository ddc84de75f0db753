/*
 * Gathers one performance sample per call, keeping the system processor-time state, per-process
 * CPU marks and the frame trace between calls. The constructor primes the system CPU state so that
 * the first sample can already give a system figure. Each sample reads memory, the GPU counters
 * and the player processes. It then compares their CPU times with the previous marks before
 * replacing them, and ends with the wall-clock stamp and the system CPU share.
 */
#include "perf/sampler.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/logging.h"
#include "roblox/process.h"

namespace corvyn::perf {

namespace {

const core::Logger sampler_log{"corvyn::perf::monitor"};

}  // namespace

// gpu_ is built from *p_.source; this works because p_ is declared before gpu_ and so is
// initialised first.
PerfSampler::PerfSampler(MonitorParams params) : p_(std::move(params)), gpu_(*p_.source) {
    if (gpu_.error()) sampler_log.info("GPU counters unavailable: {}", *gpu_.error());
    if (p_.fps_counter) {
        auto started = start_frame_trace(*p_.source);
        trace_ = std::move(started.trace);
        fps_status_ = started.status;
        if (!trace_)
            sampler_log.info("Frame timing unavailable: {}", debug_fps_status(fps_status_));
    }
    (void)sample_system_cpu(cpu_, p_.source->system_times());
    std::uint32_t count = p_.source->processor_count();
    // A reported count of 0 falls back to 1, so the per-processor division in roblox_cpu_percent
    // keeps a nonzero divisor.
    processors_ = count == 0 ? 1.0 : static_cast<double>(count);
}

PerfSampler::~PerfSampler() {
    if (trace_) stop_frame_trace(*trace_);
}

PerfSample PerfSampler::sample(util::MonoTime instant) {
    PerfSample s;
    if (auto memory = p_.source->memory_status()) {
        s.system.memory_total = memory->total;
        // Clamped at zero when available exceeds total, so the unsigned subtraction can't wrap.
        s.system.memory_used = memory->total > memory->available ? memory->total - memory->available : 0;
    }
    std::optional<GpuSnapshot> gpu;
    if (!gpu_.error()) gpu = gpu_.read_snapshot();

    std::vector<platform::ProcessInfo> roblox;
    if (auto listed = roblox::list_processes_named(*p_.processes, roblox::kPlayerExe)) roblox = std::move(*listed);

    // The share must be computed against the old marks before they are replaced. Clearing before
    // refilling also drops the marks of processes that have exited.
    const auto cpu = roblox_cpu_percent(roblox, marks_, instant, processors_);
    marks_.clear();
    for (const auto& process : roblox) marks_[process.pid] = ProcessCpuMark{process.cpu_time, instant};

    if (!roblox.empty()) {
        RobloxFigures r;
        r.processes = roblox.size();
        r.pid = main_roblox_pid(roblox);
        r.cpu_percent = cpu;
        for (const auto& process : roblox) {
            r.working_set += process.working_set;
            r.private_bytes += process.private_bytes;
        }
        if (gpu) {
            double busiest = 0.0;
            std::uint64_t memory = 0;
            for (const auto& process : roblox) {
                if (auto it = gpu->percent_by_pid.find(process.pid);
                    it != gpu->percent_by_pid.end() && !std::isnan(it->second))
                    busiest = std::max(busiest, it->second);
                if (auto it = gpu->memory_by_pid.find(process.pid); it != gpu->memory_by_pid.end())
                    memory += it->second;
            }
            // The GPU share is the busiest process's share, not a sum, while GPU memory is summed.
            // With a snapshot but no matching process, both are 0 rather than absent.
            r.gpu_percent = busiest;
            r.gpu_memory = memory;
        }
        if (trace_) r.frames = trace_->stamps->stats(r.pid, now_1601());
        s.roblox = std::move(r);
    }

    s.at = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(p_.clock->now().time_since_epoch()).count());
    s.system.cpu_percent = sample_system_cpu(cpu_, p_.source->system_times());
    if (gpu) s.system.gpu_percent = gpu->system_percent;
    s.gpu_error = gpu_.error();
    s.fps_status = fps_status_;
    return s;
}

double PerfSampler::now_1601() const {
    return seconds_since_1601(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  p_.clock->now().time_since_epoch())
                                  .count());
}

}  // namespace corvyn::perf
