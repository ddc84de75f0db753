/*
 * Tests the log sink in several parts: level filtering by target, short area names, and redacted
 * JSON lines written to a file per UTC day. It also covers the 400-record in-memory ring, a folder
 * that cannot be created, and init_logging pruning old day files. An injected ManualClock fixes
 * the timestamps, which makes the day split deterministic.
 */
#include "core/logging.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace corvyn::core {
namespace {

using testing::ManualClock;
using testing::TempDir;

util::SysTime utc(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, uint32_t ms) {
    // from_civil's sub-second field is in nanoseconds, so milliseconds are scaled by a million.
    return util::from_civil({y, mo, d, h, mi, s, ms * 1'000'000});
}

TEST(Logging, FilterByTargetAndLevel) {
    TempDir dir;
    LogSink sink(dir.path(), LogLevel::Info);
    // Own targets follow the sink level, and a name like "corvy" that only partly matches the root
    // is not treated as an own target. Foreign targets such as webkit pass at Warn. Raising the
    // level to Trace still leaves curl filtered at Info.
    EXPECT_FALSE(sink.enabled(LogLevel::Debug, "corvyn::config"));
    EXPECT_TRUE(sink.enabled(LogLevel::Info, "corvyn::config"));
    EXPECT_TRUE(sink.enabled(LogLevel::Warn, "webkit"));
    EXPECT_TRUE(sink.enabled(LogLevel::Info, "corvyn"));
    EXPECT_FALSE(sink.enabled(LogLevel::Error, "corvy") && sink.enabled(LogLevel::Info, "corvy"));
    sink.set_level(LogLevel::Trace);
    EXPECT_TRUE(sink.enabled(LogLevel::Trace, "corvyn::config"));
    EXPECT_FALSE(sink.enabled(LogLevel::Info, "curl"));
}

TEST(Logging, AreaNames) {
    // The leading "corvyn" or "corvyn_lib" segment is dropped and the remaining segments are
    // joined with dots. A bare root name stays as it is.
    EXPECT_EQ(log_area("corvyn_lib::roblox::builds"), "roblox.builds");
    EXPECT_EQ(log_area("corvyn::roblox::watch"), "roblox.watch");
    EXPECT_EQ(log_area("corvyn_lib::cleanup"), "cleanup");
    EXPECT_EQ(log_area("corvyn_lib"), "corvyn_lib");
    EXPECT_EQ(log_area("corvyn"), "corvyn");
}

TEST(Logging, LinesGoToTheUtcDayFileRedacted) {
    TempDir dir;
    // The clock starts one millisecond before UTC midnight, so advancing it by 1 ms sends the
    // second line into the next day's file. Redaction happens before JSON escaping. The Debug line
    // is below Info and goes nowhere.
    auto clock = std::make_shared<ManualClock>(utc(2025, 3, 1, 23, 59, 59, 999));
    LogSink sink(dir.path(), LogLevel::Info, clock);
    sink.write(LogLevel::Info, "corvyn::state", "cookie .ROBLOSECURITY=secret \"quoted\"");
    clock->advance(std::chrono::milliseconds(1));
    sink.write(LogLevel::Warn, "corvyn::roblox::builds", "next day");
    sink.write(LogLevel::Debug, "corvyn::state", "dropped");
    sink.flush();
    EXPECT_EQ(dir.read("corvyn-2025-03-01.log"),
              "{\"ts\":\"2025-03-01T23:59:59.999Z\",\"level\":\"INFO\",\"area\":\"state\","
              "\"msg\":\"cookie .ROBLOSECURITY=[redacted] \\\"quoted\\\"\"}\n");
    EXPECT_EQ(dir.read("corvyn-2025-03-02.log"),
              "{\"ts\":\"2025-03-02T00:00:00.000Z\",\"level\":\"WARN\",\"area\":\"roblox.builds\","
              "\"msg\":\"next day\"}\n");
    // The ring holds the redacted text too, and the dropped Debug line is absent from it.
    auto tail = sink.tail(10);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0].msg, "cookie .ROBLOSECURITY=[redacted] \"quoted\"");
}

TEST(Logging, RingKeepsTheLast400) {
    TempDir dir;
    LogSink sink(dir.path(), LogLevel::Info);
    // After 401 writes the oldest record, "1", has been evicted. tail(200) returns records oldest
    // first, "202" through "401".
    for (int i = 1; i <= 401; ++i) sink.write(LogLevel::Info, "corvyn::t", std::to_string(i));
    EXPECT_EQ(sink.tail(1000).size(), 400u);
    auto last = sink.tail(200);
    ASSERT_EQ(last.size(), 200u);
    EXPECT_EQ(last.front().msg, "202");
    EXPECT_EQ(last.back().msg, "401");
    EXPECT_TRUE(sink.tail(0).empty());
}

TEST(Logging, UnwritableFolderStillKeepsTheRing) {
    TempDir dir;
    // A regular file sits where the folder should be. Writing still succeeds into the ring, even
    // though no file can be created.
    auto blocker = dir.write("logs", "a file where the folder should be");
    LogSink sink(blocker, LogLevel::Info);
    sink.write(LogLevel::Error, "corvyn::t", "kept");
    EXPECT_EQ(sink.tail(5).size(), 1u);
}

TEST(Logging, PruneKeepsTheTenNewest) {
    TempDir dir;
    // Of twelve day files, the two oldest are removed. notes.log does not match the day-file
    // pattern and is left alone.
    for (int d = 1; d <= 12; ++d) dir.write(fmt::format("corvyn-2025-01-{:02}.log", d), "x");
    dir.write("notes.log", "x");
    init_logging(dir.path(), LogLevel::Info);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 11u);
    EXPECT_EQ(names.front(), "corvyn-2025-01-03.log");
    EXPECT_EQ(names[9], "corvyn-2025-01-12.log");
    EXPECT_EQ(names.back(), "notes.log");
    // The Logger writes through the global sink set up by init_logging, with its format arguments
    // applied.
    static const Logger log{"corvyn::test"};
    log.info("hello {}", 42);
    EXPECT_EQ(tail_logs(1).at(0).msg, "hello 42");
}

}  // namespace
}  // namespace corvyn::core
