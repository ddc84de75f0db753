#pragma once

// How often a process shows frames, without touching it: the system's frame events are stamped
// per process into rings of the last 5 seconds, and each sample computes the main Roblox
// process's frame rate and frame times from its ring.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/perf_source.h"

namespace corvyn::json {
class Writer;
}

namespace corvyn::perf {

struct FpsStatus {
    enum class State { Off, Measuring, NeedsPermission, Unavailable };
    State state = State::Off;
    std::string detail;  // Unavailable only

    static FpsStatus off() { return {State::Off, {}}; }
    static FpsStatus measuring() { return {State::Measuring, {}}; }
    static FpsStatus needs_permission() { return {State::NeedsPermission, {}}; }
    static FpsStatus unavailable(std::string detail) { return {State::Unavailable, std::move(detail)}; }
    bool operator==(const FpsStatus&) const = default;
};

// {"state": "off" | "measuring" | "needsPermission" | "unavailable"[, "detail": text]}
void write_fps_status(json::Writer& writer, const FpsStatus& status);
// The log form: Off, Measuring, NeedsPermission or Unavailable("detail") with \ and " escaped.
std::string debug_fps_status(const FpsStatus& status);

struct FrameStats {
    double fps = 0;
    double frame_time_avg_ms = 0;
    double frame_time_p99_ms = 0;
    std::uint64_t frames = 0;
};

void write_frame_stats(json::Writer& writer, const FrameStats& stats);

inline constexpr double kStampWindowSeconds = 5.0;
inline constexpr size_t kQuietProcessLimit = 64;

// Frame stamps (seconds since 1601-01-01 UTC) per process, in arrival order, the last 5 seconds
// of each. Shared by the thread that delivers frames and the monitor thread.
class FrameStampMap {
public:
    // Appends a stamp; drops the process's stamps older than 5 s before it and, while more than
    // 64 processes are held, every process silent for longer than that.
    void append(std::uint32_t pid, double stamp);
    // Statistics of the process at `now` (seconds since 1601); none without usable stamps.
    std::optional<FrameStats> stats(std::uint32_t pid, double now) const;
    size_t process_count() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uint32_t, std::deque<double>> rings_;
};

// The present time of a frame event: only event id 42 of a session whose context is set counts;
// the event's time is in 100 ns units since 1601.
std::optional<double> present_event_stamp(std::uint16_t event_id, bool has_context, std::int64_t timestamp);

// fps, mean and 99th-percentile frame interval of the stamps within (now - 5 s, now + 0.5 s];
// none with fewer than two, a newest one older than 1 s, or no positive gap.
std::optional<FrameStats> compute_frame_stats(const std::deque<double>& ring, double now);

// A running trace, owned by the monitor thread.
struct FrameTrace {
    std::shared_ptr<FrameStampMap> stamps;
    std::unique_ptr<platform::FrameEvents> events;
};

struct FrameTraceStart {
    std::optional<FrameTrace> trace;
    FpsStatus status;
};

FrameTraceStart start_frame_trace(platform::PerfSource& source);
void stop_frame_trace(FrameTrace& trace);

// Now as seconds since 1601-01-01, like the stamps.
double seconds_since_1601(std::int64_t unix_ns);

}  // namespace corvyn::perf
