#pragma once

// The performance monitor run from the application state: its settings, its sources and where
// its samples go.

namespace corvyn::app {

struct AppState;

// Starts or stops the monitor so it runs exactly while performance.monitoring is on and a page
// watches.
void sync_perf_monitor(AppState& state);
// Stops a running monitor (without the stopped line) and applies the run rule again, so new
// settings take effect.
void restart_perf_monitor(AppState& state);
// Quitting: stops the monitor and waits for it.
void stop_perf_monitor(AppState& state);

}  // namespace corvyn::app
