#pragma once

// What the performance monitor reads of the system: processor times, physical memory, the
// number of processors, the GPU usage counters and the frames other programs' windows show.
// Created once at start and held by the application state; tests substitute their own.

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvyn::platform {

// Times since boot in 100 ns units, summed over all processors; kernel includes idle.
struct SystemTimes {
    std::uint64_t idle = 0;
    std::uint64_t kernel = 0;
    std::uint64_t user = 0;
};

// Physical memory in bytes.
struct MemoryStatus {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};

// One instance of a GPU counter. Engine instances are named "pid_<pid>_..._engtype_<engine>"
// with a busy percent; memory instances "pid_<pid>_..." with bytes of video memory.
struct GpuCounterEntry {
    std::string name;
    double value = 0;
    bool operator==(const GpuCounterEntry&) const = default;
};

struct GpuCounterReading {
    std::vector<GpuCounterEntry> engines;
    std::vector<GpuCounterEntry> memory;
};

// Where setting the GPU counters up failed, and the system's status code.
struct GpuCountersRefused {
    enum class Stage { OpenQuery, EngineCounter };
    Stage stage = Stage::EngineCounter;
    std::uint32_t status = 0;
};

class GpuCounters {
public:
    virtual ~GpuCounters() = default;
    // One collection; none when it failed. Rates cover the span since the previous collection.
    virtual std::optional<GpuCounterReading> collect() = 0;
};

// Why frames can't be followed.
struct FrameEventsRefused {
    bool access_denied = false;
    std::string detail;
};

// Following frames; ending it stops the thread that delivers them and waits for it.
class FrameEvents {
public:
    virtual ~FrameEvents() = default;
};

// Called on the delivering thread for every frame a process shows; the time is in seconds
// since 1601-01-01 UTC.
using FrameCallback = std::function<void(std::uint32_t pid, double seconds_since_1601)>;

class PerfSource {
public:
    virtual ~PerfSource() = default;
    virtual std::optional<SystemTimes> system_times() = 0;
    virtual std::optional<MemoryStatus> memory_status() = 0;
    // Logical processors; 0 when unknown.
    virtual std::uint32_t processor_count() = 0;
    // Sets the counters up and takes the first collection as the base of their rates.
    virtual tl::expected<std::unique_ptr<GpuCounters>, GpuCountersRefused> open_gpu_counters() = 0;
    // Starts the thread "corvyn-fps", which calls `on_frame` until the result is dropped.
    virtual tl::expected<std::unique_ptr<FrameEvents>, FrameEventsRefused> start_frame_events(
        FrameCallback on_frame) = 0;
};

// The system's figures; frames are followed on the X display `display` (none: no display).
std::unique_ptr<PerfSource> make_system_perf_source(std::optional<std::string> display);

}  // namespace corvyn::platform
