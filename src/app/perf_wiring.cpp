/*
 * Connects the performance monitor to the application state. Each entry point takes a fresh
 * snapshot of the performance settings and passes perf a factory that builds monitor parameters on
 * demand.
 */
#include "app/perf_wiring.h"

#include "app/app_state.h"

namespace corvyn::app {

namespace {

// The factory copies the settings by value and captures the state by reference. Each call builds a
// fresh set of parameters whose emit sends to the state's sink at that moment.
std::function<perf::MonitorParams()> monitor_params(AppState& state, const config::Performance& settings) {
    return [&state, settings] {
        perf::MonitorParams params;
        params.emit = [&state](std::string_view event, std::string payload) {
            (void)state.events().emit(event, std::move(payload));
        };
        params.interval_ms = settings.sample_ms;
        params.fps_counter = settings.fps_counter;
        params.source = state.perf_monitor.source;
        params.processes = state.processes;
        params.clock = state.clock;
        return params;
    };
}

}  // namespace

void sync_perf_monitor(AppState& state) {
    const config::Performance settings = state.settings->snapshot().performance;
    perf::sync_perf_monitor(state.perf_monitor, settings.monitoring, monitor_params(state, settings));
}

void restart_perf_monitor(AppState& state) {
    const config::Performance settings = state.settings->snapshot().performance;
    perf::restart_perf_monitor(state.perf_monitor, settings.monitoring, monitor_params(state, settings));
}

// The stop's result is discarded.
void stop_perf_monitor(AppState& state) { (void)perf::stop_perf_monitor(state.perf_monitor); }

}  // namespace corvyn::app
