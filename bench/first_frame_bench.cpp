// Start to first frame: the time from starting a program to the first moment its window shows
// the page, for Corvyn and, beside it, the least WebKitGTK program that shows a page. Each start
// runs on an X server and a session bus of its own (xvfb-run, dbus-run-session), with fresh
// folders; the probe watches the X server's damage reports for the window's first picture with the
// page drawn. Reported in milliseconds: the median of five starts of each.
//
//   corvyn-bench --benchmark_filter=FirstFrame

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "xvfb_run.h"

namespace {

struct ProbeRun {
    std::optional<double> ms;
    std::string output;  // everything the probe said, for a failure message
};

// One start of `program` under its own Xvfb and session bus, timed by the probe.
ProbeRun probe_once(const corvyn::bench::XvfbTools& tools, const char* look, const char* program) {
    auto out = corvyn::bench::run_probe_under_xvfb(tools, {CORVYN_FIRST_FRAME_PROBE, look, program});
    ProbeRun run;
    run.output = std::move(out.said);
    const std::string marker = "first-frame-ms ";
    if (auto at = run.output.find(marker); at != std::string::npos && out.succeeded)
        run.ms = std::strtod(run.output.c_str() + at + marker.size(), nullptr);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Five starts of each, taken in turns (minimal window, Corvyn, minimal window, ...) so that a
// busy spell of the machine falls on both alike. The benchmark's time is Corvyn's median; the
// counters give both medians and how far Corvyn is behind.
void BM_FirstFrame(benchmark::State& state) {
    const auto tools = corvyn::bench::find_xvfb_tools();
    if (!tools) {
        // Google Benchmark 1.7 has no skip of its own; this is reported but fails nothing.
        state.SkipWithError("skipped: xvfb-run or dbus-run-session not found (scripts/setup installs them)");
        return;
    }
    constexpr int kStarts = 5;
    for (auto _ : state) {
        std::vector<double> minimal;
        std::vector<double> corvyn;
        for (int i = 0; i < kStarts; ++i) {
            for (auto [look, program, into] : {std::tuple{"fill", CORVYN_MINIMAL_WINDOW, &minimal},
                                               std::tuple{"frame", CORVYN_EXECUTABLE, &corvyn}}) {
                ProbeRun run = probe_once(*tools, look, program);
                if (!run.ms) {
                    state.SkipWithError((std::string(program) + ": the page wasn't seen: " + run.output).c_str());
                    return;
                }
                into->push_back(*run.ms);
            }
        }
        const double minimal_ms = median(minimal);
        const double corvyn_ms = median(corvyn);
        state.SetIterationTime(corvyn_ms / 1000.0);
        state.counters["minimal_window_ms"] = minimal_ms;
        state.counters["corvyn_ms"] = corvyn_ms;
        state.counters["corvyn_behind_ms"] = corvyn_ms - minimal_ms;
    }
}

}  // namespace

BENCHMARK(BM_FirstFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
