#pragma once

// What a monitor thread keeps for its life: set up when made (GPU counters, the frame trace when
// frames are counted, the priming reading of the processor times), one sample per call, and the
// trace stopped when it goes.

#include <cstdint>
#include <map>
#include <optional>

#include "perf/frame_trace.h"
#include "perf/gpu_counters.h"
#include "perf/monitor.h"
#include "perf/sample.h"

namespace corvyn::perf {

class PerfSampler {
public:
    explicit PerfSampler(MonitorParams params);
    ~PerfSampler();
    PerfSampler(const PerfSampler&) = delete;
    PerfSampler& operator=(const PerfSampler&) = delete;

    // One sample; `instant` is its start on the monotonic clock, the time of its process readings.
    PerfSample sample(util::MonoTime instant);

private:
    double now_1601() const;

    MonitorParams p_;
    GpuCounterSet gpu_;
    FpsStatus fps_status_ = FpsStatus::off();
    std::optional<FrameTrace> trace_;
    SystemCpuState cpu_;
    std::map<std::uint32_t, ProcessCpuMark> marks_;
    double processors_ = 1.0;
};

}  // namespace corvyn::perf
