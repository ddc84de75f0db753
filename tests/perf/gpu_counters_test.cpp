/*
 * Tests how GPU performance-counter readings become per-process figures. parse_gpu_instance_name
 * takes a pid and an engine type out of a counter instance name. gpu_snapshot_from uses those
 * names to total engine use and memory per pid, and it also builds a system-wide figure from the
 * busiest engine type. gpu_setup_failure_text turns a refused set-up stage and its status code
 * into a message.
 */
#include "perf/gpu_counters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvyn::perf {
namespace {

using platform::GpuCounterEntry;
using platform::GpuCounterReading;

// Builds a reading that holds engine entries only, with an empty memory list.
GpuCounterReading engines(std::vector<GpuCounterEntry> entries) { return GpuCounterReading{std::move(entries), {}}; }

TEST(GpuCounters, InstanceNames) {
    struct Case {
        const char* name;
        std::optional<GpuInstance> expected;
    };
    // The pid must come right after a leading lowercase pid_, as decimal digits with an optional
    // +, ended by an underscore or the end of the name, and it must fit in 32 bits; the engine
    // type is the text after the last engtype_, or empty.
    const Case cases[] = {
        {"pid_1234_luid_0x0_0x1_phys_0_eng_0_engtype_3D", GpuInstance{1234, "3D"}},
        {"pid_+42_luid_0000:00:02.0_engtype_render", GpuInstance{42, "render"}},
        {"pid_77", GpuInstance{77, ""}},
        {"pid_5_engtype_", GpuInstance{5, ""}},
        {"pid_5_engtype_a_engtype_Copy", GpuInstance{5, "Copy"}},
        {"pid_4294967295_x", GpuInstance{4294967295u, ""}},
        {"pid__luid", std::nullopt},
        {"pid_-1_luid", std::nullopt},
        {"pid_+_luid", std::nullopt},
        {"PID_42_luid", std::nullopt},
        {"pid_4294967296_x", std::nullopt},
        {"pid_12a_x", std::nullopt},
        {"pid", std::nullopt},
        {"luid_0x0_pid_1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_gpu_instance_name(c.name), c.expected) << c.name;
}

TEST(GpuCounters, EngineFiguresPerProcessAndSystem) {
    // The 3D total of a pid beats its Copy total.
    auto s = gpu_snapshot_from(engines({{"pid_1234_engtype_3D", 40.0},
                                        {"pid_1234_engtype_3D", 30.0},
                                        {"pid_1234_engtype_Copy", 50.0}}));
    // Per pid, entries are summed by engine type and the largest total wins: 3D at 40 + 30 = 70
    // beats Copy at 50.
    EXPECT_EQ(s.percent_by_pid.at(1234), 70.0);

    // One engine type above 100 is capped, for the pid and the system.
    s = gpu_snapshot_from(engines({{"pid_9_engtype_3D", 70.0}, {"pid_9_engtype_3D", 50.0}}));
    // 3D at 70 + 50 = 120 is cut to 100 for pid 9 and for the system alike.
    EXPECT_EQ(s.percent_by_pid.at(9), 100.0);
    EXPECT_EQ(s.system_percent, 100.0);

    // The system's busiest type is summed over processes.
    s = gpu_snapshot_from(engines({{"pid_1_engtype_3D", 30.0},
                                   {"pid_2_engtype_3D", 40.0},
                                   {"pid_2_engtype_VideoDecode", 60.0}}));
    // System 3D is 30 + 40 = 70 across both pids, which beats VideoDecode at 60, even though pid 2
    // on its own is busier on VideoDecode.
    EXPECT_EQ(s.system_percent, 70.0);

    // Negative and not-a-number values count as 0.
    s = gpu_snapshot_from(engines({{"pid_3_engtype_3D", -20.0},
                                   {"pid_3_engtype_Copy", std::numeric_limits<double>::quiet_NaN()}}));
    EXPECT_EQ(s.percent_by_pid.at(3), 0.0);
    EXPECT_EQ(s.system_percent, 0.0);

    // Names that don't parse: 0.0 and no pids; an empty list: no system figure.
    s = gpu_snapshot_from(engines({{"luid_1_engtype_3D", 50.0}, {"other", 10.0}}));
    EXPECT_EQ(s.system_percent, 0.0);
    EXPECT_TRUE(s.percent_by_pid.empty());
    // Names that don't parse still give a system figure of 0.0, but an empty list leaves it unset.
    EXPECT_EQ(gpu_snapshot_from(engines({})).system_percent, std::nullopt);

    // A failed collection.
    s = gpu_snapshot_from(std::nullopt);
    EXPECT_EQ(s.system_percent, std::nullopt);
    EXPECT_TRUE(s.percent_by_pid.empty());
    EXPECT_TRUE(s.memory_by_pid.empty());
}

TEST(GpuCounters, MemoryPerProcess) {
    GpuCounterReading reading;
    // Memory is summed per pid as unsigned 64-bit values: fractions are cut off (10.9 becomes 10),
    // negatives become 0 and values too large saturate at the maximum; for pid 9, the maximum plus
    // 2048 gives 2047.
    reading.memory = {{"pid_7_luid_a", 100.0}, {"pid_7_luid_b", 200.0}, {"pid_8_luid_a", 1.9e20},
                      {"pid_9_luid_a", 18446744073709551615.0}, {"pid_9_luid_b", 2048.0},
                      {"pid_10", -5.0}, {"x_11", 10.0}, {"pid_12_luid_a", 10.9}};
    auto s = gpu_snapshot_from(reading);
    EXPECT_EQ(s.memory_by_pid.at(7), 300u);
    EXPECT_EQ(s.memory_by_pid.at(8), 18446744073709551615u);
    EXPECT_EQ(s.memory_by_pid.at(9), 2047u);  // wraps around at 64 bits
    EXPECT_EQ(s.memory_by_pid.at(10), 0u);
    EXPECT_EQ(s.memory_by_pid.at(12), 10u);
    // A name without the pid_ prefix adds nothing.
    EXPECT_EQ(s.memory_by_pid.count(11), 0u);
    // A reading with memory entries but no engine entries gives no system figure.
    EXPECT_EQ(s.system_percent, std::nullopt);
}

TEST(GpuCounters, SetUpFailureTexts) {
    using Stage = platform::GpuCountersRefused::Stage;
    // Engine-counter failures get a fixed sentence, and other stages name the failing PDH call;
    // the code is shown as 0x followed by eight uppercase hex digits, zero-padded.
    EXPECT_EQ(gpu_setup_failure_text({Stage::EngineCounter, 0xC0000BB8}),
              "GPU engine counters are unavailable on this system (0xC0000BB8)");
    EXPECT_EQ(gpu_setup_failure_text({Stage::EngineCounter, 5}),
              "GPU engine counters are unavailable on this system (0x00000005)");
    EXPECT_EQ(gpu_setup_failure_text({Stage::OpenQuery, 2}), "PdhOpenQuery failed (0x00000002)");
}

}  // namespace
}  // namespace corvyn::perf
