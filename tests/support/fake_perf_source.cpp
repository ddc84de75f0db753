/*
 * Implements a PerfSource whose figures all come from what the test set, held under one mutex_.
 * open_gpu_counters and start_frame_events count their calls and return either the set refusal or
 * a handle that refers back to this object. Counters reads the queued GPU readings, and Frames
 * clears the stored frame callback when it is destroyed, so deliver_frame reaches the caller only
 * while its handle lives. The handles hold a reference, so this object must outlive them.
 */
#include "support/fake_perf_source.h"

namespace corvyn::testing {

class FakePerfSource::Counters final : public platform::GpuCounters {
public:
    explicit Counters(FakePerfSource& owner) : owner_(owner) {}
    // An empty queue gives a default reading. Otherwise the front is returned and popped only
    // while more than one entry remains, so the last reading repeats. Example: with A and B
    // queued, the calls give A, B, B, B. A queued nullopt comes back as nullopt.
    std::optional<platform::GpuCounterReading> collect() override {
        std::lock_guard lock(owner_.mutex_);
        if (owner_.readings_.empty()) return platform::GpuCounterReading{};
        auto reading = owner_.readings_.front();
        if (owner_.readings_.size() > 1) owner_.readings_.pop_front();
        return reading;
    }

private:
    FakePerfSource& owner_;
};

class FakePerfSource::Frames final : public platform::FrameEvents {
public:
    explicit Frames(FakePerfSource& owner) : owner_(owner) {}
    // Clearing on_frame_ under the same lock that deliver_frame holds while calling it means the
    // callback can't run after the handle is gone.
    ~Frames() override {
        std::lock_guard lock(owner_.mutex_);
        owner_.on_frame_ = nullptr;
    }

private:
    FakePerfSource& owner_;
};

void FakePerfSource::set_system_times(std::optional<platform::SystemTimes> times) {
    std::lock_guard lock(mutex_);
    times_ = times;
}
void FakePerfSource::set_memory(std::optional<platform::MemoryStatus> memory) {
    std::lock_guard lock(mutex_);
    memory_ = memory;
}
void FakePerfSource::set_processor_count(std::uint32_t count) {
    std::lock_guard lock(mutex_);
    processors_ = count;
}
void FakePerfSource::refuse_gpu(platform::GpuCountersRefused refused) {
    std::lock_guard lock(mutex_);
    gpu_refused_ = refused;
}
void FakePerfSource::queue_gpu_reading(std::optional<platform::GpuCounterReading> reading) {
    std::lock_guard lock(mutex_);
    readings_.push_back(std::move(reading));
}
void FakePerfSource::refuse_frames(platform::FrameEventsRefused refused) {
    std::lock_guard lock(mutex_);
    frames_refused_ = std::move(refused);
}

// The callback runs with mutex_ held, so it must not call this object's locking methods.
void FakePerfSource::deliver_frame(std::uint32_t pid, double seconds_since_1601) {
    std::lock_guard lock(mutex_);
    if (on_frame_) on_frame_(pid, seconds_since_1601);
}
bool FakePerfSource::following_frames() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(on_frame_);
}
int FakePerfSource::frame_starts() const {
    std::lock_guard lock(mutex_);
    return frame_starts_;
}
int FakePerfSource::gpu_opens() const {
    std::lock_guard lock(mutex_);
    return gpu_opens_;
}

std::optional<platform::SystemTimes> FakePerfSource::system_times() {
    std::lock_guard lock(mutex_);
    return times_;
}
std::optional<platform::MemoryStatus> FakePerfSource::memory_status() {
    std::lock_guard lock(mutex_);
    return memory_;
}
std::uint32_t FakePerfSource::processor_count() {
    std::lock_guard lock(mutex_);
    return processors_;
}

tl::expected<std::unique_ptr<platform::GpuCounters>, platform::GpuCountersRefused>
FakePerfSource::open_gpu_counters() {
    std::lock_guard lock(mutex_);
    // Counted before the refusal check, so refused opens count too.
    ++gpu_opens_;
    if (gpu_refused_) return tl::unexpected(*gpu_refused_);
    return std::make_unique<Counters>(*this);
}

tl::expected<std::unique_ptr<platform::FrameEvents>, platform::FrameEventsRefused>
FakePerfSource::start_frame_events(platform::FrameCallback on_frame) {
    std::lock_guard lock(mutex_);
    ++frame_starts_;
    // A refusal leaves any earlier callback in place.
    if (frames_refused_) return tl::unexpected(*frames_refused_);
    // A later start replaces the stored callback. Any Frames handle, old or new, clears whichever
    // callback is stored when it is destroyed.
    on_frame_ = std::move(on_frame);
    return std::make_unique<Frames>(*this);
}

}  // namespace corvyn::testing
