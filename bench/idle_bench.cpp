// Idle cost: the CPU time Corvyn spends while it waits on Home with nothing happening, with the
// window shown and with it hidden. The program runs on an X server and a session bus of its own
// (xvfb-run, dbus-run-session) with fresh folders, the first run done; the probe waits for the
// frame, lets start-up settle, then counts CPU seconds over 20 s shown, then unmaps the window and
// counts the first 20 s after the hide (hiding: one-off work as the page goes hidden) and the 20 s
// after those (hidden). Counters, in CPU seconds over each 20 s: the program's own threads (the
// Roblox process watch apart), the watch, and WebKit's child processes, for each phase.
//
//   corvyn-bench --benchmark_filter=Idle

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "xvfb_run.h"

namespace {

constexpr int kSeconds = 20;

void BM_Idle(benchmark::State& state) {
    const auto tools = corvyn::bench::find_xvfb_tools();
    if (!tools) {
        state.SkipWithError("skipped: xvfb-run or dbus-run-session not found (scripts/setup installs them)");
        return;
    }
    for (auto _ : state) {
        const auto out = corvyn::bench::run_probe_under_xvfb(
            *tools, {CORVYN_IDLE_PROBE, std::to_string(kSeconds), CORVYN_EXECUTABLE});
        const std::string& said = out.said;
        if (!out.succeeded) {
            state.SkipWithError(("the probe failed: " + said).c_str());
            return;
        }
        std::map<std::string, bool> seen{{"shown", false}, {"hiding", false}, {"hidden", false}};
        std::istringstream lines(said);
        for (std::string line; std::getline(lines, line);) {
            char phase[16] = {};
            double program = 0, watch = 0, web = 0;
            if (std::sscanf(line.c_str(), "idle %15s program_s %lf watch_s %lf web_s %lf", phase, &program, &watch,
                            &web) != 4)
                continue;
            const std::string name = phase;
            state.counters[name + "_program_s"] = program;
            state.counters[name + "_watch_s"] = watch;
            state.counters[name + "_web_s"] = web;
            seen[name] = true;
        }
        if (std::ranges::any_of(seen, [](const auto& phase) { return !phase.second; })) {
            state.SkipWithError(("the probe gave no figures: " + said).c_str());
            return;
        }
        // Where the time went, thread by thread, for whoever hunts it down.
        std::istringstream again(said);
        for (std::string line; std::getline(again, line);)
            if (line.rfind("idle threads ", 0) == 0) std::fprintf(stderr, "%s\n", line.c_str());
        state.SetIterationTime(state.counters["shown_program_s"] + state.counters["shown_web_s"]);
    }
}

}  // namespace

BENCHMARK(BM_Idle)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
