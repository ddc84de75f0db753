// Start to first frame: the time from starting a program to the first moment its window shows
// the page, for Corvyn and, beside it, the least WebKitGTK program that shows a page. Each start
// runs on an X server and a session bus of its own (xvfb-run, dbus-run-session), with fresh
// folders; the probe watches the X server's damage reports for the window's first picture with the
// page drawn. Reported in milliseconds: the median of five starts of each.
//
//   corvyn-bench --benchmark_filter=FirstFrame

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::optional<std::string> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

struct ProbeRun {
    std::optional<double> ms;
    std::string output;  // everything the probe said, for a failure message
};

// One start of `program` under its own Xvfb and session bus, timed by the probe.
ProbeRun probe_once(const std::string& xvfb_run, const std::string& dbus_run_session, const char* look,
                    const char* program) {
    ProbeRun run;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::execl(xvfb_run.c_str(), xvfb_run.c_str(), "-a", "-s", "-screen 0 1280x1024x24",
                dbus_run_session.c_str(), "--", CORVYN_FIRST_FRAME_PROBE, look, program,
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    if (pid < 0) {
        ::close(pipe_fds[0]);
        return run;
    }
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string marker = "first-frame-ms ";
    if (auto at = run.output.find(marker); at != std::string::npos && WIFEXITED(status) && WEXITSTATUS(status) == 0)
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
    const auto xvfb_run = find_program("xvfb-run");
    const auto dbus_run_session = find_program("dbus-run-session");
    if (!xvfb_run || !dbus_run_session) {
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
                ProbeRun run = probe_once(*xvfb_run, *dbus_run_session, look, program);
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
