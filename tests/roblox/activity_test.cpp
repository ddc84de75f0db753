/*
 * Tests reading the game client's player log. LogLineReader turns single lines into join,
 * join-detail, leave, refusal and blank-window events, and parse_log_timestamp reads each line's
 * leading time. Log choice and LogLineSplitter decide which file is read and cut raw chunks into
 * lines, with a cap on unfinished text. tail_roblox_log_thread combines these on its own thread.
 * Line tests feed text straight into a reader; follower tests append to real files and advance the
 * thread one sleep at a time through a SteppingClock, and Recorder locks because handlers run on
 * that thread.
 */
#include "roblox/activity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "core/logging.h"
#include "support/stepping_clock.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace corvyn::roblox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two fixed job ids; joins to kJob2 count as a different server from kJob.
const std::string kJob = "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
const std::string kJob2 = "ffffffff-0000-1111-2222-333333333333";

// value() rejects text that cannot be parsed, so a mistyped expected time fails the test instead
// of yielding an empty time.
util::SysTime utc(std::string_view text) { return util::parse_rfc3339(text).value(); }

// One log line: the time, then fixed filler fields, then the body, ended by a line feed so that
// feed and the splitter treat it as complete.
std::string line(std::string_view time, std::string_view body) {
    return std::string(time) + ",0.512345,6a4c,6 " + std::string(body) + "\n";
}
// A join line naming the job and place; the address at its end is not used as the server address,
// which the tests expect only from UDMUX lines.
std::string join_line(std::string_view time, std::string_view job, uint64_t place) {
    return line(time, "[FLog::Output] ! Joining game '" + std::string(job) + "' place " +
                          std::to_string(place) + " at 10.1.2.3");
}
// A load-time report carrying place, user and universe ids; the reader takes the universe and the
// user id from it.
std::string loadtime_line(std::string_view time, uint64_t place, uint64_t universe,
                          uint64_t user) {
    return line(time, "[FLog::GameJoinLoadTime] Report game_join_loadtime: placeid:" +
                          std::to_string(place) + ", visitid:0, userid:" + std::to_string(user) +
                          ", csv:1, universeid:" + std::to_string(universe) + ", joinTime:1.2");
}
// The UDMUX address becomes the join's server address; the RCC address on the same line is not
// used.
std::string udmux_line(std::string_view time, std::string_view address) {
    return line(time, "[FLog::Network] UDMUX Address = " + std::string(address) +
                          ", Port = 55123 | RCC Server Address = 10.0.0.5, Port = 60001");
}
// A line whose marker ends the current visit.
std::string leave_line(std::string_view time) {
    return line(time, "[FLog::SingleSurfaceApp] leaveUGCGameInternal");
}

// Appends in binary mode so the bytes a test writes reach the file unchanged, and creates the log
// directory on first use.
void append(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

// Sets the modification time that log choice compares; the time is cast to system_clock precision
// before it is converted to the file clock.
void set_mtime(const fs::path& path, util::SysTime time) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                  std::chrono::time_point_cast<std::chrono::system_clock::duration>(time)));
}

// Collects events from a handler that may run on the follower thread, so writes and reads both
// take the mutex and readers get copies.
class Recorder {
public:
    LogEventHandler handler() {
        return [this](LogEventKind kind, const LogEvent& event) {
            // The kind passed with each event must match the event's own kind field.
            EXPECT_EQ(kind, event.kind);
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        };
    }
    std::vector<LogEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<LogEventKind> kinds() const {
        std::vector<LogEventKind> out;
        for (const auto& e : events()) out.push_back(e.kind);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogEvent> events_;
};

using K = LogEventKind;

// ---- The line rules ----------------------------------------------------------------------------

class LineRulesTest : public ::testing::Test {
protected:
    // Only complete lines are fed: text after the last line feed is dropped, and each line reaches
    // the reader without its line feed.
    void feed(std::string_view text) {
        size_t begin = 0;
        for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', begin)) {
            reader.handle_line(text.substr(begin, nl - begin), recorder.handler());
            begin = nl + 1;
        }
    }
    // The reader falls back to this clock only for lines without a readable time.
    testing::SteppingClock clock{utc("2024-05-01T12:00:00Z")};
    LogLineReader reader{clock};
    Recorder recorder;
};

TEST_F(LineRulesTest, AWholeVisitGivesItsEventsInOrder) {
    feed(join_line("2024-05-01T10:00:00.100Z", kJob, 1818) +
         loadtime_line("2024-05-01T10:00:02Z", 1818, 9999, 4242) +
         udmux_line("2024-05-01T10:00:03Z", "128.116.44.10") +
         leave_line("2024-05-01T10:30:00Z"));
    auto events = recorder.events();
    // The load-time line and the UDMUX line each add a JoinDetails event that carries the join
    // built up so far.
    ASSERT_EQ(recorder.kinds(), (std::vector{K::Joining, K::JoinDetails, K::JoinDetails, K::Left}));

    LogJoin joined{1818, std::nullopt, kJob, std::nullopt, utc("2024-05-01T10:00:00.100Z"),
                   ServerKind::Public};
    EXPECT_EQ(events[0].join, joined);
    EXPECT_EQ(events[0].line_time, utc("2024-05-01T10:00:00.100Z"));
    EXPECT_EQ(events[0].user_id, std::nullopt);
    // Each detail event's join is the previous one plus one new field, so the expected value is
    // built up step by step.
    joined.universe_id = 9999;
    EXPECT_EQ(events[1].join, joined);
    EXPECT_EQ(events[1].user_id, 4242u);
    joined.server_address = "128.116.44.10";
    EXPECT_EQ(events[2].join, joined);
    EXPECT_EQ(events[3].join, std::nullopt);
    EXPECT_EQ(events[3].line_time, utc("2024-05-01T10:30:00Z"));
    EXPECT_EQ(events[3].user_id, 4242u);  // stays known after the visit
}

TEST_F(LineRulesTest, TheSameServerTwiceIsOneJoinAndServerMarkersSetTheKindOnce) {
    feed(line("2024-05-01T10:00:00Z", "GameJoinUtil::joinGamePostPrivateServer") +
         join_line("2024-05-01T10:00:01Z", kJob, 1818) +
         line("2024-05-01T10:00:02Z", "GameJoinUtil::initiateTeleportToReservedServer") +
         join_line("2024-05-01T10:00:03Z", kJob, 1818) +  // same server: resets the marker
         join_line("2024-05-01T10:00:04Z", kJob2, 1818));
    auto events = recorder.events();
    // Only two events: the repeated join to kJob emits nothing, and the third join names a new
    // job.
    ASSERT_EQ(recorder.kinds(), (std::vector{K::Joining, K::Joining}));
    // The first join took the pending private kind; the reserved marker seen before the repeated
    // join did not survive it, so the kJob2 join is public.
    EXPECT_EQ(events[0].join->kind, ServerKind::Private);
    EXPECT_EQ(events[1].join->kind, ServerKind::Public);
    EXPECT_EQ(events[1].join->job_id, kJob2);

    // A reserved marker followed by a new join makes that join reserved and sets the pending kind
    // back to public.
    feed(line("2024-05-01T10:00:05Z", "GameJoinUtil::initiateTeleportToReservedServer") +
         join_line("2024-05-01T10:00:06Z", kJob, 77));
    EXPECT_EQ(recorder.events().back().join->kind, ServerKind::Reserved);
    EXPECT_EQ(reader.pending_kind(), ServerKind::Public);
}

TEST_F(LineRulesTest, UniverseCarriesOverToAnotherServerOfTheSamePlaceOnly) {
    feed(join_line("2024-05-01T10:00:00Z", kJob, 1818) +
         loadtime_line("2024-05-01T10:00:01Z", 1818, 9999, 1) +
         join_line("2024-05-01T10:00:02Z", kJob2, 1818));
    // A new server of place 1818 inherits universe 9999 from the previous join, but not its server
    // address.
    EXPECT_EQ(recorder.events().back().join->universe_id, 9999u);
    EXPECT_EQ(recorder.events().back().join->server_address, std::nullopt);
    // Place 5 differs, so the universe is not carried over.
    feed(join_line("2024-05-01T10:00:03Z", kJob, 5));
    EXPECT_EQ(recorder.events().back().join->universe_id, std::nullopt);
    // No Left between joins.
    EXPECT_EQ(recorder.kinds(), (std::vector{K::Joining, K::JoinDetails, K::Joining, K::Joining}));
}

TEST_F(LineRulesTest, LoadTimeOfAnotherPlaceGivesNoEventButItsUserCounts) {
    feed(join_line("2024-05-01T10:00:00Z", kJob, 1818) +
         loadtime_line("2024-05-01T10:00:01Z", 5, 6, 31337) +
         loadtime_line("2024-05-01T10:00:02Z", 1818, 9999, 31337) +
         loadtime_line("2024-05-01T10:00:03Z", 1818, 9999, 31337));  // nothing new
    // The load time for place 5 emits nothing because the open join is place 1818, yet its user id
    // is still recorded; the last load-time line repeats known values and adds no event.
    ASSERT_EQ(recorder.kinds(), (std::vector{K::Joining, K::JoinDetails}));
    EXPECT_EQ(recorder.events()[1].user_id, 31337u);
    EXPECT_EQ(reader.user_id(), 31337u);
}

TEST_F(LineRulesTest, AddressesNeedAJoinAndCountOnce) {
    feed(udmux_line("2024-05-01T10:00:00Z", "1.2.3.4") + join_line("2024-05-01T10:00:01Z", kJob, 1) +
         udmux_line("2024-05-01T10:00:02Z", "1.2.3.4") + udmux_line("2024-05-01T10:00:03Z", "1.2.3.4") +
         udmux_line("2024-05-01T10:00:04Z", "5.6.7.8"));
    ASSERT_EQ(recorder.kinds(), (std::vector{K::Joining, K::JoinDetails, K::JoinDetails}));
    EXPECT_EQ(recorder.events().back().join->server_address, "5.6.7.8");
}

TEST_F(LineRulesTest, RefusalsAndBlankWindowsNeedNoJoinAndChangeNothing) {
    feed(leave_line("2024-05-01T10:00:00Z") +
         line("2024-05-01T10:00:01Z", "[FLog::Network] Disconnect reason received: 280") +
         line("2024-05-01T10:00:02Z", "[FLog::Output] X is not a valid Service name") +
         line("2024-05-01T10:00:03Z", "[Roblox][CorePackages] loaded") +
         line("2024-05-01T10:00:04Z",
              "[Roblox][CorePackages] Packages/Foo: Bar is not a valid Service name"));
    auto events = recorder.events();
    // Of these five lines only two give events: Refused for the disconnect reason and one BlankApp
    // from the CorePackages lines; neither carries a join.
    ASSERT_EQ(recorder.kinds(), (std::vector{K::Refused, K::BlankApp}));
    EXPECT_EQ(events[0].line_time, utc("2024-05-01T10:00:01Z"));
    EXPECT_EQ(events[0].join, std::nullopt);
    // The disconnect text is matched without its FLog prefix; during a join the Refused event
    // carries that join, and the join stays open.
    feed(join_line("2024-05-01T10:00:05Z", kJob, 1) +
         line("2024-05-01T10:00:06Z", "Disconnect reason received: 280"));
    EXPECT_EQ(recorder.events().back().kind, K::Refused);
    EXPECT_EQ(recorder.events().back().join->job_id, kJob);
    EXPECT_TRUE(reader.join().has_value());
}

TEST_F(LineRulesTest, UnreadableNumbersAndTimesAreHandledAsTheRulesSay) {
    // A place id too large for 64 bits: the line is ignored and the private marker stays pending.
    feed(line("2024-05-01T10:00:00Z", "GameJoinUtil::joinGamePostPrivateServer") +
         line("2024-05-01T10:00:01Z",
              "! Joining game '" + kJob + "' place 99999999999999999999999 at 1.1.1.1"));
    EXPECT_TRUE(recorder.events().empty());
    // The unreadable place id drops the whole line, so the private marker is still pending and
    // applies to the next readable join.
    EXPECT_EQ(reader.pending_kind(), ServerKind::Private);
    feed(join_line("2024-05-01T10:00:02Z", kJob, 1));
    ASSERT_EQ(recorder.events().size(), 1u);
    EXPECT_EQ(recorder.events()[0].join->kind, ServerKind::Private);
    // A join line without a readable time joins now.
    feed("garbage ! Joining game '" + kJob2 + "' place 7\n");
    // With no parsable time at the start of the line, joined_at comes from the clock and line_time
    // stays empty.
    EXPECT_EQ(recorder.events().back().join->joined_at, clock.now());
    EXPECT_EQ(recorder.events().back().line_time, std::nullopt);
}

TEST(LogTimestampTest, ReadsTheFieldBeforeTheFirstComma) {
    // A lone time with no comma is read whole; a space may stand for T, offsets are converted to
    // UTC, lowercase t and z are accepted, and second 60 rolls over into the next day here.
    EXPECT_EQ(parse_log_timestamp("2024-01-01T10:00:00.5Z"), utc("2024-01-01T10:00:00.5Z"));
    EXPECT_EQ(parse_log_timestamp("2024-01-01 10:00:00+02:00,1.0,ab,6 text"),
              utc("2024-01-01T08:00:00Z"));
    EXPECT_EQ(parse_log_timestamp("2024-01-01t10:00:00z,x"), utc("2024-01-01T10:00:00Z"));
    EXPECT_EQ(parse_log_timestamp("2016-12-31T23:59:60Z"), utc("2017-01-01T00:00:00Z"));
    // Extra text inside the time field, a missing zone, junk after the offset, empty input and a
    // cut-off time all give no time.
    EXPECT_EQ(parse_log_timestamp("2024-01-01T10:00:00Z trailing"), std::nullopt);
    EXPECT_EQ(parse_log_timestamp("2024-01-01T10:00:00"), std::nullopt);
    EXPECT_EQ(parse_log_timestamp("2024-01-01T10:00:00+02:00x,"), std::nullopt);
    EXPECT_EQ(parse_log_timestamp(""), std::nullopt);
    EXPECT_EQ(parse_log_timestamp("2024-01-01T10:0"), std::nullopt);
}

// ---- Choosing the log --------------------------------------------------------------------------

TEST(PlayerLogChoiceTest, NamesThatMarkAPlayerLog) {
    // A player log needs _Player_ in its name and a lowercase .log ending; crash-handler logs,
    // other programs and added suffixes are refused.
    EXPECT_TRUE(is_player_log_name("0.650.0.6500123_20240501T100000Z_Player_A1B2C_last.log"));
    EXPECT_FALSE(is_player_log_name("0.650.0_Player_x_last.LOG"));
    EXPECT_FALSE(is_player_log_name("0.650.0_player_x_last.log"));
    EXPECT_FALSE(is_player_log_name("0.650.0_Player_CrashHandler_x.log"));
    EXPECT_FALSE(is_player_log_name("0.650.0_Studio_x_last.log"));
    EXPECT_FALSE(is_player_log_name("0.650.0_Player_x_last.log.bak"));
    // Bytes that are not valid UTF-8 do not stop a match, and a directory part in front of the
    // name does not matter.
    EXPECT_TRUE(is_player_log_name(fs::path("dir") / "a_Player_\xFF.log"));
}

TEST(PlayerLogChoiceTest, NewestRecentPlayerLogWins) {
    testing::TempDir dir;
    const util::SysTime since = utc("2024-05-01T10:00:00Z");
    auto make = [&](std::string_view name, util::SysTime mtime) {
        fs::path p = dir.write(name, "x");
        set_mtime(p, mtime);
        return p;
    };
    // An empty directory and a missing one both give no log.
    EXPECT_EQ(find_newest_player_log(dir.path(), since), std::nullopt);
    EXPECT_EQ(find_newest_player_log(dir / "missing", since), std::nullopt);
    // None of these qualify: one is 2 s and 1 ms older than since, one is a crash handler, one is
    // not .log and one lacks _Player_.
    make("old_Player_a.log", since - 2s - 1ms);
    make("new_Player_Crash_CrashHandler.log", since + 50s);
    make("new_Player_b.txt", since + 50s);
    make("Player_c.log", since + 50s);  // no "_Player_"
    EXPECT_EQ(find_newest_player_log(dir.path(), since), std::nullopt);
    // A directory with a player-log name and a recent time is skipped.
    fs::create_directories(dir / "folder_Player_x.log");
    set_mtime(dir / "folder_Player_x.log", since + 60s);
    EXPECT_EQ(find_newest_player_log(dir.path(), since), std::nullopt);
    // Exactly 2 s before since still counts, so the window reaches 2 s back, inclusive.
    fs::path edge = make("edge_Player_d.log", since - 2s);
    EXPECT_EQ(find_newest_player_log(dir.path(), since), edge);
    fs::path newest = make("z_Player_e.log", since + 10s);
    make("y_Player_f.log", since + 5s);
    // The newest modification time wins, even though y_Player_f.log was written after
    // z_Player_e.log.
    EXPECT_EQ(find_newest_player_log(dir.path(), since), newest);
}

// Counts the splitter's skipped-line warnings among the last 400 log entries, so a test can check
// that a long line is reported only once.
int skipped_line_warnings() {
    int count = 0;
    for (const auto& entry : core::tail_logs(400))
        count += entry.level == "WARN" && entry.area == "roblox.activity" &&
                 entry.msg.find("without ending; it was skipped") != std::string::npos;
    return count;
}

TEST(LogLineSplitterTest, HoldsNoMoreThanTheCapOfAnUnfinishedLineAndDropsItOnce) {
    testing::TempDir dir;
    core::init_logging(dir / "logs", core::LogLevel::Info);
    // At most 1000 bytes are held while waiting for a line feed.
    LogLineSplitter splitter(1000);
    std::vector<std::string> lines;
    auto keep = [&](std::string_view l) { lines.emplace_back(l); };

    splitter.feed("ab", keep);
    // The text before the line feed completes the held ab; de waits as an unfinished line of 2
    // bytes.
    splitter.feed("c\nde", keep);
    EXPECT_EQ(lines, (std::vector<std::string>{"abc"}));
    EXPECT_EQ(splitter.waiting(), 2u);

    // 50 pieces of 100 bytes without a line feed: never more than the cap is held.
    for (int i = 0; i < 50; ++i) {
        splitter.feed(std::string(100, 'x'), keep);
        EXPECT_LE(splitter.waiting(), 1000u);
    }
    // The over-long line is dropped when its line feed arrives, held part and all, so next is the
    // only new complete line; last waits with 4 bytes, and one warning was logged.
    splitter.feed("end of the long line\nnext\nlast", keep);
    EXPECT_EQ(lines, (std::vector<std::string>{"abc", "next"}));
    EXPECT_EQ(splitter.waiting(), 4u);
    EXPECT_EQ(skipped_line_warnings(), 1);

    // clear drops the waiting text, so the next line starts fresh.
    splitter.clear();
    splitter.feed("fresh\n", keep);
    EXPECT_EQ(lines.back(), "fresh");
}

// ---- The follower thread -----------------------------------------------------------------------

class FollowerTest : public ::testing::Test {
protected:
    // Starts the follower on its own thread and returns once it first sleeps on the clock, so the
    // first read is over before the test checks events.
    void start(util::SysTime since) {
        clock = std::make_shared<testing::SteppingClock>(utc("2024-05-01T10:00:00Z"));
        // The jthread's stop token goes to the follower; stop() relies on it to end the loop.
        thread = std::jthread([this, since](std::stop_token stop) {
            tail_roblox_log_thread(
                LogFollowerStart{logs, since, recorder.handler(), clock, limit, unfinished_cap},
                stop);
        });
        ASSERT_TRUE(clock->wait_for_sleep());
    }
    // Advances the clock one second so the follower makes one more pass; the test stops if step
    // reports failure.
    void pass() { ASSERT_TRUE(clock->step(1s)); }
    // Requesting the stop and then joining makes the thread's final events visible before the test
    // reads them.
    void stop() {
        thread.request_stop();
        thread.join();
    }
    fs::path log_file(std::string_view name) { return logs / name; }

    testing::TempDir dir;
    fs::path logs = dir / "Roblox" / "logs";
    // The per-pass read limit and the unfinished-line cap start at the production constants; tests
    // change them before start.
    uint64_t limit = kMaxLogReadPerPass;
    size_t unfinished_cap = kMaxUnfinishedLogLine;
    std::shared_ptr<testing::SteppingClock> clock;
    Recorder recorder;
    std::jthread thread;
};

TEST_F(FollowerTest, ReplaysAnExistingVisitThenFollowsTheGrowingLog) {
    fs::path log = log_file("0.650.0.1_20240501T100000Z_Player_AB12_last.log");
    append(log, line("2024-05-01T10:00:00Z", "[FLog::Output] Settings loaded") +
                    join_line("2024-05-01T10:00:01Z", kJob, 1818) +
                    loadtime_line("2024-05-01T10:00:02Z", 1818, 9999, 4242) +
                    leave_line("2024-05-01T10:00:03Z"));
    start(utc("2024-05-01T10:00:00Z"));
    // The log's existing content is read on start; the settings line gives no event.
    EXPECT_EQ(recorder.kinds(), (std::vector{K::Joining, K::JoinDetails, K::Left}));

    // A line without its line feed waits for it.
    append(log, join_line("2024-05-01T10:01:00Z", kJob2, 1818) +
                    "2024-05-01T10:01:01Z,0.1,6a4c,6 [FLog::Network] UDMUX Address = 9.8.7.6");
    pass();
    // The join gives one event while the half-written UDMUX line is held back.
    EXPECT_EQ(recorder.kinds().size(), 4u);
    append(log, ", Port = 1\n");
    pass();
    ASSERT_EQ(recorder.kinds(), (std::vector{K::Joining, K::JoinDetails, K::Left, K::Joining,
                                             K::JoinDetails}));
    EXPECT_EQ(recorder.events().back().join->server_address, "9.8.7.6");
    EXPECT_EQ(recorder.events().back().join->universe_id, std::nullopt);  // joined after a Left
    EXPECT_EQ(recorder.events().back().user_id, 4242u);

    // A refusal and a blank window, while the join stays open.
    append(log, line("2024-05-01T10:01:02Z", "[FLog::Network] Disconnect reason received: 280") +
                    line("2024-05-01T10:01:03Z", "[Roblox][CorePackages] loaded") +
                    line("2024-05-01T10:01:04Z", "[Roblox][CorePackages] Packages/Foo: Bar is not a valid Service name"));
    pass();
    ASSERT_EQ(recorder.kinds(), (std::vector{K::Joining, K::JoinDetails, K::Left, K::Joining,
                                             K::JoinDetails, K::Refused, K::BlankApp}));
    EXPECT_EQ(recorder.events().back().join->job_id, kJob2);

    // The stop closes the open join without a line time.
    stop();
    ASSERT_EQ(recorder.kinds().size(), 8u);
    EXPECT_EQ(recorder.events().back().kind, K::Left);
    EXPECT_EQ(recorder.events().back().line_time, std::nullopt);
}

TEST_F(FollowerTest, WaitsForALogAndTakesUpANewerOneAfterMoreThanFiveSeconds) {
    start(utc("2024-05-01T10:00:00Z"));
    // With no log yet, a pass finds nothing and emits nothing.
    pass();
    EXPECT_TRUE(recorder.events().empty());
    fs::path first = log_file("0.650.0.1_a_Player_1_last.log");
    // The first log ends in an unfinished line, so only its join is read.
    append(first, join_line("2024-05-01T10:00:01Z", kJob, 1) + "2024-05-01T10:00:02Z,unfinished");
    set_mtime(first, utc("2024-05-01T10:00:02Z"));
    pass();  // no log followed yet: every pass chooses
    ASSERT_EQ(recorder.kinds(), (std::vector{K::Joining}));

    // A newer log appears while the first one is followed; its later modification time alone does
    // not cause a switch.
    fs::path second = log_file("0.650.0.2_b_Player_2_last.log");
    append(second, join_line("2024-05-01T10:05:00Z", kJob2, 2));
    set_mtime(second, utc("2024-05-01T10:05:00Z"));
    // Completing the unfinished line and adding a leave keeps events coming from the first log.
    append(first, " line\n" + leave_line("2024-05-01T10:00:03Z"));
    set_mtime(first, utc("2024-05-01T10:00:03Z"));
    // Passes at 1..5 s after the choice keep the first log (exactly 5 s is not more).
    for (int i = 0; i < 4; ++i) pass();
    EXPECT_EQ(recorder.kinds(), (std::vector{K::Joining, K::Left}));
    // Another join in the first log, still read before the switch.
    append(first, join_line("2024-05-01T10:00:04Z", kJob, 1) + "2024-05-01T10:00:05Z,never ends");
    set_mtime(first, utc("2024-05-01T10:00:04Z"));
    pass();
    ASSERT_EQ(recorder.kinds(), (std::vector{K::Joining, K::Left, K::Joining}));
    pass();  // 6 s: the newer log wins; the old join is closed without a line time
    auto events = recorder.events();
    ASSERT_EQ(recorder.kinds(), (std::vector{K::Joining, K::Left, K::Joining, K::Left, K::Joining}));
    // Index 3 is the close of the old join, and index 4 is the join read from the second log,
    // place 2.
    EXPECT_EQ(events[3].line_time, std::nullopt);
    EXPECT_EQ(events[4].join->place_id, 2u);
    stop();
}

TEST_F(FollowerTest, ALogReplacedByAShorterOneIsReadAgainFromItsStart) {
    fs::path log = log_file("v_Player_x.log");
    // The 300 filler bytes make the original file longer than its replacement, so the follower's
    // read position lies past the new end.
    append(log, line("2024-05-01T10:00:00Z", std::string(300, 'p')) +
                    join_line("2024-05-01T10:00:01Z", kJob, 1) + leave_line("2024-05-01T10:00:02Z"));
    start(utc("2024-05-01T10:00:00Z"));
    ASSERT_EQ(recorder.kinds(), (std::vector{K::Joining, K::Left}));
    {
        // Truncating and rewriting in place leaves a shorter file under the same name, which the
        // test expects to be read again from its start.
        std::ofstream out(log, std::ios::binary | std::ios::trunc);
        out << join_line("2024-05-01T11:00:00Z", kJob2, 3);
    }
    pass();
    ASSERT_EQ(recorder.kinds(), (std::vector{K::Joining, K::Left, K::Joining}));
    EXPECT_EQ(recorder.events().back().join->place_id, 3u);
    stop();
}

TEST_F(FollowerTest, InvalidBytesNeverStopTheReading) {
    limit = 64;  // small reads split lines and characters
    fs::path log = log_file("v_Player_x.log");
    // A line that mixes valid and invalid UTF-8 byte sequences; it gives no event itself and must
    // not stop the lines after it.
    std::string bad = line("2024-05-01T10:00:00Z", "caf\xC3\xA9 \xFF\xFE broken \xE2\x82");
    append(log, bad + join_line("2024-05-01T10:00:01Z", kJob, 1) +
                    udmux_line("2024-05-01T10:00:02Z", "1.1.1.1"));
    start(utc("2024-05-01T10:00:00Z"));
    // At 64 bytes per pass, the start read plus eight passes cover the three lines, splitting them
    // across reads.
    for (int i = 0; i < 8; ++i) pass();
    EXPECT_EQ(recorder.kinds(), (std::vector{K::Joining, K::JoinDetails}));
    stop();
}

TEST_F(FollowerTest, AHugeUnfinishedLineIsSkippedOnceAndTheLinesAfterItStillCount) {
    core::init_logging(dir / "corvyn-logs", core::LogLevel::Info);
    // Reads of 16 KiB against a 32 KiB cap: the 200 KiB line overflows the cap long before its
    // line feed arrives.
    limit = 16 * 1024;
    unfinished_cap = 32 * 1024;
    fs::path log = log_file("v_Player_x.log");
    // 200 KiB without a line feed; the leave marker at its end is part of the skipped line.
    append(log, join_line("2024-05-01T10:00:01Z", kJob, 1) + std::string(200 * 1024, 'x') +
                    " [FLog::SingleSurfaceApp] leaveUGCGameInternal");
    start(utc("2024-05-01T10:00:00Z"));
    // The start read and fourteen passes at 16 KiB each cover more than the 200 KiB, so the whole
    // unfinished line has been seen.
    for (int i = 0; i < 14; ++i) pass();
    EXPECT_EQ(recorder.kinds(), (std::vector{K::Joining}));
    // The line feed ends the skipped line; the lines after it give their events, and only one
    // warning was written.
    append(log, "\n" + udmux_line("2024-05-01T10:00:02Z", "1.1.1.1") +
                    leave_line("2024-05-01T10:00:03Z"));
    pass();
    EXPECT_EQ(recorder.kinds(), (std::vector{K::Joining, K::JoinDetails, K::Left}));
    EXPECT_EQ(skipped_line_warnings(), 1);
    stop();
}

TEST_F(FollowerTest, OldLogsAreNeverFollowed) {
    fs::path old = log_file("v_Player_old.log");
    append(old, join_line("2024-05-01T09:00:00Z", kJob, 1));
    // Modified 3 s before since, one second outside the 2 s window, so neither the start nor a
    // later pass picks it up.
    set_mtime(old, utc("2024-05-01T09:59:57Z"));
    start(utc("2024-05-01T10:00:00Z"));
    pass();
    EXPECT_TRUE(recorder.events().empty());
    stop();
    EXPECT_TRUE(recorder.events().empty());
}

}  // namespace
}  // namespace corvyn::roblox
