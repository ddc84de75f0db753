#pragma once

// Performance figures the test sets: processor times, memory, the processor count, GPU counter
// readings and frame events that the test delivers itself.

#include <deque>
#include <mutex>

#include "platform/perf_source.h"

namespace corvyn::testing {

class FakePerfSource final : public platform::PerfSource {
public:
    void set_system_times(std::optional<platform::SystemTimes> times);
    void set_memory(std::optional<platform::MemoryStatus> memory);
    void set_processor_count(std::uint32_t count);
    // A refused set-up, or counters that answer the queued readings (then the last one again).
    void refuse_gpu(platform::GpuCountersRefused refused);
    void queue_gpu_reading(std::optional<platform::GpuCounterReading> reading);
    void refuse_frames(platform::FrameEventsRefused refused);

    // Delivers a frame as the system's thread would, while frames are followed.
    void deliver_frame(std::uint32_t pid, double seconds_since_1601);
    bool following_frames() const;
    int frame_starts() const;
    int gpu_opens() const;

    std::optional<platform::SystemTimes> system_times() override;
    std::optional<platform::MemoryStatus> memory_status() override;
    std::uint32_t processor_count() override;
    tl::expected<std::unique_ptr<platform::GpuCounters>, platform::GpuCountersRefused> open_gpu_counters() override;
    tl::expected<std::unique_ptr<platform::FrameEvents>, platform::FrameEventsRefused> start_frame_events(
        platform::FrameCallback on_frame) override;

private:
    class Counters;
    class Frames;

    mutable std::mutex mutex_;
    std::optional<platform::SystemTimes> times_;
    std::optional<platform::MemoryStatus> memory_;
    std::uint32_t processors_ = 4;
    std::optional<platform::GpuCountersRefused> gpu_refused_;
    std::deque<std::optional<platform::GpuCounterReading>> readings_;
    std::optional<platform::FrameEventsRefused> frames_refused_;
    platform::FrameCallback on_frame_;
    int frame_starts_ = 0;
    int gpu_opens_ = 0;
};

}  // namespace corvyn::testing
