/*
 * Starts and stops the monitor thread held in a PerfMonitorSlot, and runs its sampling loop. Each
 * slot operation holds the slot's mutex. sync_perf_monitor applies the run rule, stop_perf_monitor
 * and restart_perf_monitor stop the thread and join it, and run_perf_monitor samples, emits and
 * waits until its stop token is set.
 */
#include "perf/monitor.h"

#include <cmath>
#include <map>
#include <system_error>
#include <vector>

#include "core/logging.h"
#include "perf/sampler.h"
#include "platform/thread_name.h"

namespace corvyn::perf {

namespace {

const core::Logger state_log{"corvyn::state"};
const core::Logger monitor_log{"corvyn::perf::monitor"};

void stop_worker_thread(std::optional<std::jthread>& worker) {
    if (!worker) return;
    worker->request_stop();
    // Requesting the stop first ends the loop's wait at once, so the join doesn't sit out the rest
    // of the interval.
    if (worker->joinable()) worker->join();
    worker.reset();
}

}  // namespace

void set_watcher(PerfMonitorSlot& slot, const std::string& source, bool active) {
    std::lock_guard lock(slot.mutex);
    if (active)
        slot.watchers.insert(source);
    else
        slot.watchers.erase(source);
}

void sync_perf_monitor(PerfMonitorSlot& slot, bool monitoring, const std::function<MonitorParams()>& params) {
    std::lock_guard lock(slot.mutex);
    const bool should_run = monitoring && !slot.watchers.empty();
    if (should_run && !slot.worker) {
        // params is asked once here and its result is moved into the thread, so later settings
        // changes don't reach that thread.
        auto body = [p = params()](std::stop_token stop) mutable { run_perf_monitor(std::move(stop), std::move(p)); };
        try {
            slot.worker = slot.start_thread ? slot.start_thread(std::move(body)) : std::jthread(std::move(body));
        } catch (const std::system_error& e) {
            // The next watcher or restart tries again.
            state_log.error("Couldn't start the performance monitor: {}", e.what());
            return;
        }
        state_log.debug("Performance monitor started");
    } else if (!should_run && slot.worker) {
        stop_worker_thread(slot.worker);
        state_log.debug("Performance monitor stopped");
    }
}

bool stop_perf_monitor(PerfMonitorSlot& slot) {
    std::lock_guard lock(slot.mutex);
    const bool ran = slot.worker.has_value();
    stop_worker_thread(slot.worker);
    return ran;
}

void restart_perf_monitor(PerfMonitorSlot& slot, bool monitoring, const std::function<MonitorParams()>& params) {
    const bool ran = stop_perf_monitor(slot);
    sync_perf_monitor(slot, monitoring, params);
    std::lock_guard lock(slot.mutex);
    // stop_perf_monitor logs nothing, so the stopped line is written here only when a monitor ran
    // before and sync started none.
    if (ran && !slot.worker) state_log.debug("Performance monitor stopped");
}

void run_perf_monitor(std::stop_token stop, MonitorParams params) {
    platform::set_current_thread_name("corvyn-perf");
    try {
        const auto interval = std::chrono::milliseconds(params.interval_ms);
        // emit and clock are copied out before params is moved into the sampler.
        auto emit = params.emit;
        auto clock = params.clock;
        PerfSampler sampler(std::move(params));
        while (!stop.stop_requested()) {
            const util::MonoTime start = clock->monotonic();
            PerfSample sample = sampler.sample(start);
            if (emit) emit(kSampleEvent, serialize_perf_sample(sample));
            // One wait for the rest of the interval: the stop token ends it at once, so there
            // is no need to wake in between.
            const auto spent = clock->monotonic() - start;
            // With a 1000 ms interval and a 120 ms sample, the wait is 880 ms; a sample taking
            // 1000 ms or more starts the next one at once. A false return from sleep_for ends the
            // loop.
            if (spent < interval && !clock->sleep_for(interval - spent, stop)) break;
        }
    } catch (const std::exception& e) {
        // Exceptions end the thread with a log line instead of leaving the thread body, which
        // would terminate the process.
        monitor_log.error("The performance monitor stopped: {}", e.what());
    } catch (...) {
        monitor_log.error("The performance monitor stopped");
    }
}

}  // namespace corvyn::perf
