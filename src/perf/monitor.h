#pragma once

// The performance monitor: while at least one page watches and monitoring is on, the thread
// "corvyn-perf" takes one sample every interval and hands its JSON to `emit`. The slot decides
// when the thread runs; settings changes reach a running thread only through a restart.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "platform/perf_source.h"
#include "platform/processes.h"
#include "util/time.h"

namespace corvyn::perf {

inline constexpr std::string_view kSampleEvent = "perf://sample";

// What a monitor thread is started with (copied; later settings changes need a restart).
struct MonitorParams {
    std::function<void(std::string_view event, std::string payload)> emit;
    std::uint32_t interval_ms = 1000;
    bool fps_counter = true;
    std::shared_ptr<platform::PerfSource> source;
    std::shared_ptr<platform::Processes> processes;
    std::shared_ptr<util::Clock> clock;
};

// Starts a thread running the body; throws std::system_error when it can't be created. Tests
// replace it.
using ThreadStarter = std::function<std::jthread(std::function<void(std::stop_token)>)>;

struct PerfMonitorSlot {
    std::mutex mutex;
    std::optional<std::jthread> worker;  // the running monitor
    std::set<std::string> watchers;      // the pages that show figures
    ThreadStarter start_thread;          // empty: a plain std::jthread
    std::shared_ptr<platform::PerfSource> source;  // what a started monitor samples
};

// Adds (active) or removes a watching source; no change when already so.
void set_watcher(PerfMonitorSlot& slot, const std::string& source, bool active);

// The run rule: the monitor runs exactly while `monitoring` is on and someone watches.
// `params` is asked only when a thread is started.
void sync_perf_monitor(PerfMonitorSlot& slot, bool monitoring, const std::function<MonitorParams()>& params);

// Stops the running monitor without the stopped line (quitting); waits for it. Tells whether one
// ran.
bool stop_perf_monitor(PerfMonitorSlot& slot);

// After a settings change: stops the running monitor and applies the run rule with the new
// settings, so a new interval or frame setting takes effect at once. The stopped line is logged
// only when no monitor runs afterwards.
void restart_perf_monitor(PerfMonitorSlot& slot, bool monitoring, const std::function<MonitorParams()>& params);

// The body of "corvyn-perf".
void run_perf_monitor(std::stop_token stop, MonitorParams params);

}  // namespace corvyn::perf
