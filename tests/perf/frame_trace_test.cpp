/*
 * Tests the frame-timing pieces. compute_frame_stats turns present timestamps, in seconds, into a
 * rate, a count and frame-time figures. FrameStampMap keeps such stamps per process id and prunes
 * them. present_event_stamp filters trace events into stamps, and FpsStatus has a JSON form and a
 * debug form. start_frame_trace and stop_frame_trace drive a fake perf source. All stamps are
 * placed relative to one fixed kNow, so the time windows in the tests are exact.
 */
#include "perf/frame_trace.h"

#include <gtest/gtest.h>

#include "support/fake_perf_source.h"
#include "util/json_writer.h"

namespace corvyn::perf {
namespace {

constexpr double kNow = 13'400'000'000.0;  // seconds since 1601, in 2025

// Keeps the offsets in the given order, so a test reads as a list of seconds before now.
std::deque<double> ring(std::initializer_list<double> offsets) {
    std::deque<double> out;
    for (double o : offsets) out.push_back(kNow + o);
    return out;
}

// `count` gaps of 0.1, 0.2, ... count / 10 milliseconds, ending 0.1 s before now.
std::deque<double> rising_gaps(int count) {
    std::vector<double> gaps;
    for (int i = 1; i <= count; ++i) gaps.push_back(i / 10000.0);
    double total = 0;
    for (double g : gaps) total += g;
    std::deque<double> out;
    // Starting at kNow - 0.1 - total makes the last stamp land exactly 0.1 s before now; for
    // example, a count of 3 gives a start 0.1006 s back, then gaps of 0.1, 0.2 and 0.3 ms.
    double t = kNow - 0.1 - total;
    out.push_back(t);
    for (double g : gaps) out.push_back(t += g);
    return out;
}

TEST(FrameStats, ThreeStampsInTheLastSecond) {
    // The stamps at -0.9, -0.5 and -0.1 s give two gaps of 400 ms, so the average and p99 are both
    // 400 ms, and fps counts the three stamps.
    auto stats = compute_frame_stats(ring({-0.9, -0.5, -0.1}), kNow);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->fps, 3.0);
    EXPECT_EQ(stats->frames, 3u);
    EXPECT_NEAR(stats->frame_time_avg_ms, 400.0, 0.01);
    EXPECT_NEAR(stats->frame_time_p99_ms, 400.0, 0.01);
}

TEST(FrameStats, NinetyNinthPercentilePosition) {
    struct Case {
        int gaps;
        double p99;  // the gap at position min(ceil(n * 0.99), n) - 1 of the sorted gaps
    };
    // With 100 gaps, ceil(99) - 1 is index 98, giving 9.9 ms; with 150 gaps, ceil(148.5) = 149
    // gives index 148 and 14.9 ms; a single gap of 1 ms is its own p99.
    for (const Case& c : {Case{100, 9.9}, Case{150, 14.9}, Case{1, 1.0}}) {
        std::deque<double> stamps = c.gaps == 1 ? ring({-0.101, -0.1}) : rising_gaps(c.gaps);
        auto stats = compute_frame_stats(stamps, kNow);
        ASSERT_TRUE(stats) << c.gaps;
        EXPECT_NEAR(stats->frame_time_p99_ms, c.p99, 0.01) << c.gaps;
        // frames is one more than the gap count, even for 150 gaps, whose first stamp lies about
        // 1.23 s before now.
        EXPECT_EQ(stats->frames, static_cast<std::uint64_t>(c.gaps + 1));
    }
}

TEST(FrameStats, WhenThereIsNothingToShow) {
    // All three stamps are more than one second old, so no figures come back even though there are
    // several.
    EXPECT_FALSE(compute_frame_stats(ring({-3.0, -2.0, -1.2}), kNow));  // stopped presenting
    EXPECT_FALSE(compute_frame_stats(ring({-0.2}), kNow));              // one stamp
    EXPECT_FALSE(compute_frame_stats(ring({-6.0, -0.2}), kNow));        // the other is too old
    EXPECT_FALSE(compute_frame_stats(ring({-0.2, -0.2}), kNow));        // no positive gap
    EXPECT_FALSE(compute_frame_stats({}, kNow));
}

TEST(FrameStats, EqualStampsCountButGiveNoGap) {
    // Both -0.3 stamps count toward fps and frames, but the zero gap between them is left out, so
    // the average is the single 200 ms gap rather than 100 ms.
    auto stats = compute_frame_stats(ring({-0.5, -0.3, -0.3}), kNow);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->fps, 3.0);
    EXPECT_EQ(stats->frames, 3u);
    EXPECT_NEAR(stats->frame_time_avg_ms, 200.0, 0.01);
}

TEST(FrameStats, StampsAheadOfTheClock) {
    // A stamp 0.5 s ahead of now is counted here; in the second ring the one at +0.6 s is not,
    // which leaves 2 of the 3 stamps.
    auto kept = compute_frame_stats(ring({-0.2, 0.5}), kNow);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->frames, 2u);
    auto dropped = compute_frame_stats(ring({-0.4, -0.2, 0.6}), kNow);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->frames, 2u);
}

TEST(FrameStampMap, KeepsFiveSecondsPerProcessAndDropsQuietOnesPast64) {
    FrameStampMap map;
    for (std::uint32_t pid = 1; pid <= 64; ++pid) map.append(pid, kNow - 3.0);
    map.append(65, kNow);  // everyone presented within 5 s: nothing goes
    EXPECT_EQ(map.process_count(), 65u);
    map.append(66, kNow + 2.5);  // the first 64 are silent for 5.5 s now
    // Only pids 65 and 66 remain, because growing past 64 pruned every process whose last stamp
    // was more than 5 s old.
    EXPECT_EQ(map.process_count(), 2u);
    EXPECT_TRUE(map.stats(65, kNow + 0.1) == std::nullopt);  // one stamp

    // Old stamps leave the ring as new ones come.
    map.append(66, kNow + 8.0);
    map.append(66, kNow + 8.1);
    // At kNow + 8.2 the stamp from kNow + 2.5 is 5.7 s old and gone, so only the stamps at 8.0 and
    // 8.1 count.
    auto stats = map.stats(66, kNow + 8.2);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->frames, 2u);
    EXPECT_FALSE(map.stats(99, kNow));
}

TEST(FrameEvents, OnlyPresentEventsWithAContextCount) {
    // A stamp comes only from a first argument of 42 together with true; the third argument is
    // scaled by 1e-7, so 5 becomes 5e-7 s and the large value becomes kNow.
    EXPECT_EQ(present_event_stamp(42, true, 134'000'000'000'000'000), 13'400'000'000.0);
    EXPECT_EQ(present_event_stamp(42, true, 5), 5e-7);
    EXPECT_FALSE(present_event_stamp(41, true, 134'000'000'000'000'000));
    EXPECT_FALSE(present_event_stamp(43, true, 1));
    EXPECT_FALSE(present_event_stamp(42, false, 1));
}

std::string fps_json(const FpsStatus& status) {
    json::Writer w;
    write_fps_status(w, status);
    return w.take();
}

TEST(FpsStatus, JsonAndLogForms) {
    EXPECT_EQ(fps_json(FpsStatus::off()), R"({"state":"off"})");
    EXPECT_EQ(fps_json(FpsStatus::measuring()), R"({"state":"measuring"})");
    EXPECT_EQ(fps_json(FpsStatus::needs_permission()), R"({"state":"needsPermission"})");
    // Only the unavailable state carries a detail field.
    EXPECT_EQ(fps_json(FpsStatus::unavailable("Couldn't open the frame trace")),
              R"({"state":"unavailable","detail":"Couldn't open the frame trace"})");

    EXPECT_EQ(debug_fps_status(FpsStatus::off()), "Off");
    EXPECT_EQ(debug_fps_status(FpsStatus::measuring()), "Measuring");
    EXPECT_EQ(debug_fps_status(FpsStatus::needs_permission()), "NeedsPermission");
    // The debug form wraps the detail in quotes and escapes its own quotes and backslashes.
    EXPECT_EQ(debug_fps_status(FpsStatus::unavailable(R"(Couldn't "open" C:\trace)")),
              R"(Unavailable("Couldn't \"open\" C:\\trace"))");
}

TEST(FrameTrace, StartStopAndRefusals) {
    testing::FakePerfSource source;
    auto started = start_frame_trace(source);
    ASSERT_TRUE(started.trace);
    EXPECT_EQ(started.status, FpsStatus::measuring());
    // Frames delivered through the source land in the started trace's stamp map under their pid.
    source.deliver_frame(7, kNow - 0.2);
    source.deliver_frame(7, kNow - 0.1);
    EXPECT_EQ(started.trace->stamps->stats(7, kNow)->frames, 2u);
    stop_frame_trace(*started.trace);
    EXPECT_FALSE(source.following_frames());

    // A refusal with false gives unavailable with the text and no trace; a refusal with true gives
    // needs_permission.
    source.refuse_frames({false, "Couldn't open the frame trace"});
    auto refused = start_frame_trace(source);
    EXPECT_FALSE(refused.trace);
    EXPECT_EQ(refused.status, FpsStatus::unavailable("Couldn't open the frame trace"));
    source.refuse_frames({true, "denied"});
    EXPECT_EQ(start_frame_trace(source).status, FpsStatus::needs_permission());
}

}  // namespace
}  // namespace corvyn::perf
