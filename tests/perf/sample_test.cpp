/*
 * Checks the CPU, process and JSON helpers of the performance sampler against tables of inputs and
 * expected results. sample_system_cpu keeps the previous reading in a SystemCpuState and turns the
 * difference between two readings of idle, kernel and user time into a busy percentage, so each
 * case primes a fresh state first. roblox_cpu_percent divides each process's CPU time since its
 * mark by the wall time passed and the processor count. serialize_perf_sample is checked for key
 * order, nulls and the spelling of numbers.
 */
#include "perf/sample.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvyn::perf {
namespace {

using namespace std::chrono_literals;

// Fields are in the order idle, kernel, user. The cases treat kernel time as including idle time,
// so the busy share is (kernel + user − idle) over (kernel + user).
platform::SystemTimes times(std::uint64_t idle, std::uint64_t kernel, std::uint64_t user) {
    return {idle, kernel, user};
}

TEST(SystemCpu, Table) {
    struct Case {
        const char* what;
        std::optional<platform::SystemTimes> before, after;
        std::optional<double> expected;
    };
    // Worked case: "a quarter busy" has idle +300, kernel +400 and user +0, so the span is 400 and
    // busy is 100, giving 25. Negative idle is taken as 0, idle above the span is capped to it,
    // and a span that stays put or goes backwards gives no value.
    const Case cases[] = {
        {"a quarter busy", times(100, 200, 100), times(400, 600, 100), 25.0},
        {"idle going backwards counts as 0", times(500, 600, 0), times(400, 700, 100), 100.0},
        {"total not advancing", times(100, 200, 100), times(100, 200, 100), std::nullopt},
        {"total going backwards", times(100, 300, 100), times(100, 200, 100), std::nullopt},
        {"idle beyond the span", times(0, 100, 0), times(300, 200, 0), 0.0},
        {"no reading before", std::nullopt, times(100, 200, 100), std::nullopt},
        {"this reading failed", times(100, 200, 100), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh state so it never sees another case's reading; the first call
        // only primes it, and its result is dropped.
        SystemCpuState state;
        (void)sample_system_cpu(state, c.before);
        EXPECT_EQ(sample_system_cpu(state, c.after), c.expected) << c.what;
    }
}

TEST(SystemCpu, AFailedReadingLeavesTheStateAlone) {
    SystemCpuState state;
    EXPECT_EQ(sample_system_cpu(state, times(0, 100, 0)), std::nullopt);  // primes
    EXPECT_EQ(sample_system_cpu(state, std::nullopt), std::nullopt);
    // The failed reading neither replaced nor cleared the primed one, so this compares with (0,
    // 100, 0): idle +50 over a span of 100, which is 50.
    EXPECT_EQ(sample_system_cpu(state, times(50, 200, 0)), 50.0);
}

// Builds a process with a fixed name. cpu_time is in 100 ns units, as the table shows: 10'000'000
// is one second.
platform::ProcessInfo process(std::uint32_t pid, std::uint64_t cpu, std::uint64_t working_set = 0) {
    platform::ProcessInfo p;
    p.name = "RobloxPlayerBeta.exe";
    p.pid = pid;
    p.cpu_time = cpu;
    p.working_set = working_set;
    return p;
}

TEST(RobloxCpu, Table) {
    const util::MonoTime t0{1000s};
    const util::MonoTime t1 = t0 + 1s;
    // Holds each pid's CPU time and the moment it was taken. Pids 4 and 5 have marks at or after
    // t1, the time the table measures at.
    const std::map<std::uint32_t, ProcessCpuMark> marks = {
        {1, {0, t0}}, {2, {1'000'000, t0}}, {3, {9'000'000, t0}}, {4, {0, t1}}, {5, {0, t1 + 1s}}};
    struct Case {
        const char* what;
        std::vector<platform::ProcessInfo> processes;
        std::optional<double> expected;
    };
    // 2 processors: one second of CPU time in one second of wall time is 50 %.
    const Case cases[] = {
        {"one process", {process(1, 10'000'000)}, 50.0},
        {"above 100 is clamped", {process(1, 50'000'000)}, 100.0},
        {"the sum is not clamped", {process(1, 50'000'000), process(2, 21'000'000)}, 200.0},
        {"below its mark (a reused pid)", {process(3, 1'000)}, 0.0},
        {"a new process counts from its next sample", {process(9, 5'000'000)}, std::nullopt},
        {"new beside known", {process(9, 5'000'000), process(2, 6'000'000)}, 25.0},
        {"no wall time passed", {process(4, 5'000'000)}, std::nullopt},
        {"a mark later than now", {process(5, 5'000'000)}, std::nullopt},
        {"no process", {}, std::nullopt},
    };
    // In "new beside known", pid 2 has 6'000'000 − 1'000'000, which is half a second of CPU in one
    // second on 2 processors, giving 25; pid 9 has no mark and adds nothing. Each process is
    // clamped to 100 before summing, so 100 + 100 gives 200.
    for (const auto& c : cases) EXPECT_EQ(roblox_cpu_percent(c.processes, marks, t1, 2.0), c.expected) << c.what;
}

TEST(RobloxCpu, TheMainProcessHasTheLargestWorkingSetAndTheLaterOfEquals) {
    std::vector<platform::ProcessInfo> list = {process(10, 0, 500), process(11, 0, 900), process(12, 0, 900),
                                               process(13, 0, 100)};
    // 11 and 12 tie at 900, and the later one in the list wins.
    EXPECT_EQ(main_roblox_pid(list), 12u);
    EXPECT_EQ(main_roblox_pid(std::vector<platform::ProcessInfo>{process(7, 0, 0)}), 7u);
}

TEST(PerfSampleJson, KeysInOrderNullsAndShortestNumbers) {
    PerfSample s;
    s.at = 1'700'000'000'123;
    s.system.cpu_percent = 1.0 / 3.0;
    s.system.memory_used = 6'000'000'000;
    s.system.memory_total = 16'000'000'000;
    s.gpu_error = "GPU engine counters are unavailable on this system (0x00000002)";
    s.fps_status = FpsStatus::unavailable("Couldn't open the frame trace");
    // Doubles print in the shortest form that reads back exactly, with .0 kept on whole numbers,
    // and unset optionals print as null. The x delimiter is needed because the error text holds )"
    // which would end a plain raw string.
    EXPECT_EQ(serialize_perf_sample(s),
              R"({"at":1700000000123,"system":{"cpuPercent":0.3333333333333333,"memoryUsed":6000000000,)"
              R"("memoryTotal":16000000000,"gpuPercent":null},"roblox":null,)"
              R"x("gpuError":"GPU engine counters are unavailable on this system (0x00000002)",)x"
              R"("fpsStatus":{"state":"unavailable","detail":"Couldn't open the frame trace"}})");

    RobloxFigures r;
    r.pid = 4242;
    r.processes = 2;
    // NaN, and the infinity below, have no JSON spelling and print as null.
    r.cpu_percent = std::numeric_limits<double>::quiet_NaN();
    r.working_set = 300;
    r.private_bytes = 200;
    r.gpu_percent = std::numeric_limits<double>::infinity();
    // The largest 64-bit value prints in full, not rounded through a double.
    r.gpu_memory = 18446744073709551615u;
    r.frames = FrameStats{60.0, 16.5, 20.25, 300};
    s.roblox = r;
    s.system.cpu_percent = 12.5;
    s.system.gpu_percent = 0.0;
    s.gpu_error.reset();
    // measuring carries no detail, so only the state key is written.
    s.fps_status = FpsStatus::measuring();
    EXPECT_EQ(serialize_perf_sample(s),
              R"({"at":1700000000123,"system":{"cpuPercent":12.5,"memoryUsed":6000000000,)"
              R"("memoryTotal":16000000000,"gpuPercent":0.0},"roblox":{"pid":4242,"processes":2,)"
              R"("cpuPercent":null,"workingSet":300,"privateBytes":200,"gpuPercent":null,)"
              R"("gpuMemory":18446744073709551615,"frames":{"fps":60.0,"frameTimeAvgMs":16.5,)"
              R"("frameTimeP99Ms":20.25,"frames":300}},"gpuError":null,"fpsStatus":{"state":"measuring"}})");
}

}  // namespace
}  // namespace corvyn::perf
