/*
 * Turns the system's frame events into per-process stamp rings, and those rings into frame
 * figures. start_frame_trace creates the FrameStampMap and subscribes a callback that appends each
 * stamp on the delivering thread, while the monitor thread reads figures through stats; both go
 * through the map's mutex. stop_frame_trace stops the events before dropping the map, because the
 * callback holds only a raw pointer to it.
 */
#include "perf/frame_trace.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/logging.h"
#include "util/json_writer.h"

namespace corvyn::perf {

namespace {

const core::Logger frame_trace_log{"corvyn::perf::fps::imp"};

// Seconds from 1601-01-01 to the Unix epoch, added so that the present time and the frame stamps
// share one origin.
constexpr double kUnixEpochIn1601 = 11644473600.0;

}  // namespace

void write_fps_status(json::Writer& w, const FpsStatus& status) {
    w.begin_object();
    switch (status.state) {
        case FpsStatus::State::Off:
            w.key("state").string("off");
            break;
        case FpsStatus::State::Measuring:
            w.key("state").string("measuring");
            break;
        case FpsStatus::State::NeedsPermission:
            w.key("state").string("needsPermission");
            break;
        case FpsStatus::State::Unavailable:
            w.key("state").string("unavailable");
            w.key("detail").string(status.detail);
            break;
    }
    w.end_object();
}

std::string debug_fps_status(const FpsStatus& status) {
    switch (status.state) {
        case FpsStatus::State::Off:
            return "Off";
        case FpsStatus::State::Measuring:
            return "Measuring";
        case FpsStatus::State::NeedsPermission:
            return "NeedsPermission";
        case FpsStatus::State::Unavailable:
            break;
    }
    // Unavailable reaches here: each backslash or quote in the detail gets a backslash before it,
    // so the detail reads as one quoted string.
    std::string out = "Unavailable(\"";
    for (char c : status.detail) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\")";
}

void write_frame_stats(json::Writer& w, const FrameStats& stats) {
    w.begin_object();
    w.key("fps").f64(stats.fps);
    w.key("frameTimeAvgMs").f64(stats.frame_time_avg_ms);
    w.key("frameTimeP99Ms").f64(stats.frame_time_p99_ms);
    w.key("frames").unsigned_integer(stats.frames);
    w.end_object();
}

void FrameStampMap::append(std::uint32_t pid, double stamp) {
    std::lock_guard lock(mutex_);
    auto& ring = rings_[pid];
    ring.push_back(stamp);
    while (!ring.empty() && ring.front() < stamp - kStampWindowSeconds) ring.pop_front();
    if (rings_.size() <= kQuietProcessLimit) return;
    // The sweep runs only above 64 processes and drops each process whose newest stamp is not
    // after stamp minus 5 s; the negated form drops a NaN newest stamp too.
    std::erase_if(rings_, [&](const auto& entry) {
        return entry.second.empty() || !(entry.second.back() > stamp - kStampWindowSeconds);
    });
}

std::optional<FrameStats> FrameStampMap::stats(std::uint32_t pid, double now) const {
    std::lock_guard lock(mutex_);
    auto found = rings_.find(pid);
    if (found == rings_.end()) return std::nullopt;
    return compute_frame_stats(found->second, now);
}

size_t FrameStampMap::process_count() const {
    std::lock_guard lock(mutex_);
    return rings_.size();
}

std::optional<double> present_event_stamp(std::uint16_t event_id, bool has_context, std::int64_t timestamp) {
    if (event_id != 42 || !has_context) return std::nullopt;
    // Event times are in 100 ns units, so dividing by ten million gives seconds since 1601, the
    // unit of seconds_since_1601.
    return static_cast<double>(timestamp) / 10'000'000.0;
}

std::optional<FrameStats> compute_frame_stats(const std::deque<double>& ring, double now) {
    std::vector<double> kept;
    for (double s : ring)
        if (now - kStampWindowSeconds < s && s <= now + 0.5) kept.push_back(s);
    if (kept.size() < 2) return std::nullopt;
    // A newest kept stamp more than 1 s old gives no figures rather than stale ones.
    if (now - kept.back() > 1.0) return std::nullopt;

    FrameStats stats;
    // fps is the count of stamps in the last second, not derived from the mean interval.
    stats.fps = static_cast<double>(std::count_if(kept.begin(), kept.end(), [&](double s) { return s > now - 1.0; }));
    std::vector<double> gaps;
    for (size_t i = 1; i < kept.size(); ++i) {
        double gap = (kept[i] - kept[i - 1]) * 1000.0;
        // Equal stamps give no gap, and a stamp earlier than the one before it gives a negative
        // gap; both are left out of the mean and the percentile.
        if (gap > 0) gaps.push_back(gap);
    }
    if (gaps.empty()) return std::nullopt;
    double sum = 0;
    for (double g : gaps) sum += g;
    stats.frame_time_avg_ms = sum / static_cast<double>(gaps.size());
    std::sort(gaps.begin(), gaps.end());
    // Nearest rank: with 10 gaps k is ceil(9.9) = 10, the largest gap; with 200 gaps k is 198. The
    // min keeps the index inside the vector.
    const size_t k = static_cast<size_t>(std::ceil(static_cast<double>(gaps.size()) * 0.99));
    stats.frame_time_p99_ms = gaps[std::min(k, gaps.size()) - 1];
    stats.frames = kept.size();
    return stats;
}

FrameTraceStart start_frame_trace(platform::PerfSource& source) {
    auto stamps = std::make_shared<FrameStampMap>();
    auto events = source.start_frame_events([stamps = stamps.get()](std::uint32_t pid, double at) {
        stamps->append(pid, at);
    });
    if (!events) {
        if (events.error().access_denied) return {std::nullopt, FpsStatus::needs_permission()};
        return {std::nullopt, FpsStatus::unavailable(events.error().detail)};
    }
    frame_trace_log.info("Frame timing trace started");
    return {FrameTrace{std::move(stamps), std::move(*events)}, FpsStatus::measuring()};
}

void stop_frame_trace(FrameTrace& trace) {
    trace.events.reset();  // stops the delivering thread and waits for it
    frame_trace_log.info("Frame timing trace stopped");
    trace.stamps.reset();
}

double seconds_since_1601(std::int64_t unix_ns) {
    // Zero or negative times count as the Unix epoch itself.
    double seconds = unix_ns > 0 ? static_cast<double>(unix_ns) / 1e9 : 0.0;
    return seconds + kUnixEpochIn1601;
}

}  // namespace corvyn::perf
