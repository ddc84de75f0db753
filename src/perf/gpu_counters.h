#pragma once

// How busy the graphics processor is, for the whole system and per process, and how much video
// memory each process holds, from the system's GPU counters. Everything here runs on the
// monitor thread.

#include <tl/expected.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/perf_source.h"

namespace corvyn::perf {

struct GpuSnapshot {
    std::optional<double> system_percent;
    std::map<std::uint32_t, double> percent_by_pid;
    std::map<std::uint32_t, std::uint64_t> memory_by_pid;
};

struct GpuInstance {
    std::uint32_t pid = 0;
    std::string engine_type;
    bool operator==(const GpuInstance&) const = default;
};

// "pid_<decimal>[_...][engtype_<type>]": the pid right after "pid_" and the text after the last
// "engtype_". None when the name doesn't begin with "pid_" or the pid isn't a 32-bit number.
std::optional<GpuInstance> parse_gpu_instance_name(std::string_view name);

// The figures of one collection; a failed collection (none) gives no system percent and empty
// maps, an empty engine list no system percent.
GpuSnapshot gpu_snapshot_from(const std::optional<platform::GpuCounterReading>& reading);

// The sample's gpuError text for a set-up that failed.
std::string gpu_setup_failure_text(const platform::GpuCountersRefused& refused);

// The counters of one monitor thread: set up when it starts, read once per sample.
class GpuCounterSet {
public:
    explicit GpuCounterSet(platform::PerfSource& source);
    // The set-up failure's text, or none when the counters are ready.
    const std::optional<std::string>& error() const { return error_; }
    // This sample's snapshot; call only when ready.
    GpuSnapshot read_snapshot();

private:
    std::unique_ptr<platform::GpuCounters> counters_;
    std::optional<std::string> error_;
};

}  // namespace corvyn::perf
