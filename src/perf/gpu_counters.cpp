/*
 * Parses GPU counter instance names and folds one collection of engine and memory counters into a
 * snapshot. GpuCounterSet opens the counters once; read_snapshot collects them and passes the
 * reading to gpu_snapshot_from, or returns an empty snapshot when set-up failed, with error()
 * holding the failure text.
 */
#include "perf/gpu_counters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace corvyn::perf {

std::optional<GpuInstance> parse_gpu_instance_name(std::string_view name) {
    if (name.size() < 4 || !name.starts_with("pid_")) return std::nullopt;
    std::string_view rest = name.substr(4);
    // The pid ends at the first underscore or at the end of the name, so "pid_42" alone gives pid
    // 42 and an empty engine type.
    std::string_view digits = rest.substr(0, rest.find('_'));
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
        // This is checked after each digit, so the 64-bit value can't overflow before a pid past
        // 32 bits is refused.
        if (pid > 0xFFFFFFFFull) return std::nullopt;
    }
    GpuInstance instance;
    instance.pid = static_cast<std::uint32_t>(pid);
    if (size_t at = name.rfind("engtype_"); at != std::string_view::npos)
        instance.engine_type = std::string(name.substr(at + 8));
    return instance;
}

namespace {

double counted(double value) { return std::isnan(value) ? 0.0 : std::max(value, 0.0); }

// The larger of the two, a not-a-number candidate ignored.
double larger(double best, double candidate) { return std::isnan(candidate) ? best : std::max(best, candidate); }

// Truncated toward zero, saturating at the largest 64-bit value.
std::uint64_t to_bytes(double value) {
    value = counted(value);
    // This literal rounds to 2^64 as a double, so anything at or above it saturates, and any value
    // reaching the cast is within range.
    if (value >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

}  // namespace

GpuSnapshot gpu_snapshot_from(const std::optional<platform::GpuCounterReading>& reading) {
    GpuSnapshot snapshot;
    if (!reading) return snapshot;

    std::map<std::pair<std::uint32_t, std::string>, double> totals;
    for (const auto& entry : reading->engines) {
        auto instance = parse_gpu_instance_name(entry.name);
        if (!instance) continue;
        // Instances with the same pid and engine type add up, with NaN and negative values
        // counting as zero.
        totals[{instance->pid, instance->engine_type}] += counted(entry.value);
    }
    std::map<std::string, double> by_type;
    for (const auto& [key, total] : totals) {
        auto [it, added] = snapshot.percent_by_pid.try_emplace(key.first, 0.0);
        // A pid's percent is its busiest engine type: pid 7 with 3D 30 + 20 and copy 10 gets 50.
        it->second = larger(it->second, total);
        by_type[key.second] += total;
    }
    for (auto& [pid, percent] : snapshot.percent_by_pid) percent = std::min(percent, 100.0);
    if (!reading->engines.empty()) {
        double busiest = 0.0;
        // The system figure is the busiest engine type summed over all pids: adding pid 9's 3D 40
        // makes 3D 90, so 90. When engines are present but none parse, the figure is 0, not none.
        for (const auto& [type, sum] : by_type) busiest = larger(busiest, sum);
        snapshot.system_percent = std::min(100.0, busiest);
    }
    for (const auto& entry : reading->memory) {
        auto instance = parse_gpu_instance_name(entry.name);
        if (!instance) continue;
        snapshot.memory_by_pid[instance->pid] += to_bytes(entry.value);  // wraps at 64 bits
    }
    return snapshot;
}

std::string gpu_setup_failure_text(const platform::GpuCountersRefused& refused) {
    if (refused.stage == platform::GpuCountersRefused::Stage::OpenQuery)
        return fmt::format("PdhOpenQuery failed (0x{:08X})", refused.status);
    return fmt::format("GPU engine counters are unavailable on this system (0x{:08X})", refused.status);
}

GpuCounterSet::GpuCounterSet(platform::PerfSource& source) {
    auto opened = source.open_gpu_counters();
    if (opened)
        counters_ = std::move(*opened);
    else
        error_ = gpu_setup_failure_text(opened.error());
}

GpuSnapshot GpuCounterSet::read_snapshot() {
    if (!counters_) return {};
    return gpu_snapshot_from(counters_->collect());
}

}  // namespace corvyn::perf
