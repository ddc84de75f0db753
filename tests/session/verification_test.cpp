/*
 * Tests how a launch is checked against the client's player log. scan_player_log pulls the loaded
 * flag JSON, denied names, a completeness signal and a version out of log text. decide_verdicts
 * turns a scan plus the applied flags into per-flag verdicts and a LaunchReport, which
 * apply_verification and record_verification fold into a VerificationStore and save.
 * GrowingLogText reads a log in increments. verify_flags_from_log runs on a worker thread driven
 * by a stepping clock and rereads a log written since launch every half second until the log is
 * complete or a minute has passed.
 */
#include "session/verification.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/logging.h"
#include "roblox/logs.h"
#include "support/file_faults.h"
#include "support/recording_event_sink.h"
#include "support/stepping_clock.h"
#include "support/temp_dir.h"
#include "util/json_writer.h"

namespace corvyn::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// value() throws on text that is not valid RFC 3339, which fails the test at once.
util::SysTime utc(std::string_view text) { return util::parse_rfc3339(text).value(); }

// Puts a fixed log-line header before the body and a newline after it, so each built line looks
// like a real log line to the scanner.
std::string line(std::string_view body) {
    return "2024-05-01T10:00:00.010Z,0.010000,1a2b,6 " + std::string(body) + "\n";
}
// The JSON sits between double quotes without escaping, so the scanner must find its real end as a
// closing brace followed by a quote.
std::string loaded(std::string_view json) {
    return line("[FLog::ClientRunInfo] LoadClientSettingsFromLocal: \"" + std::string(json) + "\"");
}
std::string denied(std::string_view name) {
    return line("[FLog::Output] Denied local configuration for: " + std::string(name));
}
// kLoaded is the marker after which completeness is judged. kOrdinary stands for any other line.
const std::string kLoaded = line("[FLog::Output] Successfully loaded flags");
const std::string kOrdinary = line("[FLog::Output] Info: graphics mode D3D11");


TEST(VerificationScanTest, ReadsLoadedDeniedCompleteAndVersion) {
    // Null and object values are dropped from the loaded map, a number is kept as its text, and
    // DFIntB's two denials are both listed, in log order.
    std::string text = line("[FLog::Output] start") + loaded(R"({"FFlagA":"True","DFIntB":60,"FFlagN":null,"FFlagO":{"x":1}})") +
                       denied("DFIntB") + kLoaded + denied("FFlagC") + kOrdinary + denied("DFIntB");
    // The version comes from the file name's prefix before the first underscore.
    LogScan scan = scan_player_log(text, "0.650.0.6500123_20240501T100000Z_Player_AB12_last.log");
    EXPECT_EQ(scan.version, "0.650.0.6500123");
    EXPECT_EQ(scan.loaded, (flags::FlagMap{{"DFIntB", "60"}, {"FFlagA", "True"}}));
    EXPECT_EQ(scan.denied, (std::vector<std::string>{"DFIntB", "FFlagC", "DFIntB"}));
    // The read counts as complete because an ordinary line follows the marker. The denied line
    // just after the marker does not count.
    EXPECT_TRUE(scan.complete);
}

TEST(VerificationScanTest, FindsTheJsonEndThatTheClosingQuoteFollows) {
    // The brace in "x}y" is followed by y and the last brace by a space, so no end is found and
    // nothing is loaded.
    EXPECT_EQ(scan_player_log("LoadClientSettingsFromLocal: \"{\"A\":\"x}y\"} end", "").loaded,
              std::nullopt);  // no quote after any brace
    // Whitespace, \r\n included, may come between the final brace and the closing quote.
    EXPECT_EQ(scan_player_log(loaded("{\"A\":\"x}y\",\"B\":\"1\"} \r\n  "), "").loaded,
              (flags::FlagMap{{"A", "x}y"}, {"B", "1"}}));
    std::string spaced = "LoadClientSettingsFromLocal: \"{\"A\":\"x}y\",\"B\":\"1\"} \r\n \"";
    EXPECT_EQ(scan_player_log(spaced, "").loaded, (flags::FlagMap{{"A", "x}y"}, {"B", "1"}}));
    // An empty quoted text gives an empty map, not nullopt.
    EXPECT_EQ(scan_player_log(loaded(""), "").loaded, flags::FlagMap{});
    EXPECT_EQ(scan_player_log("LoadClientSettingsFromLocal: \"", "").loaded, std::nullopt);
    EXPECT_EQ(scan_player_log(loaded("{\"A\":1,}"), "").loaded, std::nullopt);
    EXPECT_EQ(scan_player_log(loaded("[1]}"), "").loaded, std::nullopt);
    // The later null for A wins, and since nulls are dropped, the map ends up empty.
    EXPECT_EQ(scan_player_log(loaded("{\"A\":1,\"A\":null}"), "").loaded, flags::FlagMap{});
    // true becomes the text True, 2.5 keeps its text, and the array is dropped.
    EXPECT_EQ(scan_player_log(loaded("{\"A\":true,\"B\":2.5,\"C\":[1]}"), "").loaded,
              (flags::FlagMap{{"A", "True"}, {"B", "2.5"}}));
    // With no opening quote after the marker, nothing is loaded.
    EXPECT_EQ(scan_player_log("LoadClientSettingsFromLocal: {\"A\":1}\"", "").loaded, std::nullopt);
    EXPECT_EQ(scan_player_log("no flags here", "").loaded, std::nullopt);
}

TEST(VerificationScanTest, CompleteNeedsAnOrdinaryLineAfterTheLoadedMarker) {
    EXPECT_FALSE(scan_player_log(kOrdinary, "").complete);
    // The marker as the only line leaves nothing after it, so the read is not complete.
    EXPECT_FALSE(scan_player_log("x Successfully loaded flags", "").complete);
    // Denied lines and blank or whitespace-only lines after the marker do not count as ordinary.
    std::string waiting = kLoaded + denied("A") + "   \r\n" + "\n" + denied("B");
    EXPECT_FALSE(scan_player_log(waiting, "").complete);
    EXPECT_TRUE(scan_player_log(waiting + kOrdinary, "").complete);
    // A final line without a newline still counts as ordinary.
    EXPECT_TRUE(scan_player_log(waiting + "last line without end", "").complete);
}

TEST(VerificationScanTest, VersionComesOnlyFromTheNamePrefix) {
    EXPECT_EQ(scan_player_log("", "0.1.2.3_x.log").version, "0.1.2.3");
    // The version must start the name; four numbers later in the name are ignored.
    EXPECT_EQ(scan_player_log("", "x_0.1.2.3_x.log").version, std::nullopt);
    EXPECT_EQ(scan_player_log("", "0.1.2_x.log").version, std::nullopt);
    // Four numbers must be followed by an underscore, not by the extension.
    EXPECT_EQ(scan_player_log("", "0.1.2.3.log").version, std::nullopt);
}

TEST(VerificationDecideTest, DeniedBeatsLoadedAndUnlistedIsNotRead) {
    LogScan scan;
    scan.version = "0.650.0.1";
    // A counts as accepted though its logged value differs, so only names are compared. B is
    // loaded but denied, and the denial wins. Extra was never applied and is ignored. C is neither
    // loaded nor denied, so it is notRead. D is denied without being loaded.
    scan.loaded = flags::FlagMap{{"A", "other value"}, {"B", "2"}, {"Extra", "1"}};
    scan.denied = {"B", "D"};
    scan.complete = true;
    flags::FlagMap applied{{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}};
    const util::SysTime now = utc("2024-05-01T10:01:00Z");
    // The verdicts follow the applied map's name order.
    VerificationOutcome out = decide_verdicts(scan, applied, now);
    EXPECT_EQ(out.report, (LaunchReport{"0.650.0.1", now, {"A"}, {"B", "D"}, {"C"}, true}));
    EXPECT_EQ(out.verdicts, (std::vector<std::pair<std::string, Verdict>>{
                                {"A", Verdict::Accepted}, {"B", Verdict::Denied},
                                {"C", Verdict::NotRead}, {"D", Verdict::Denied}}));
    // The event payload is the compact form of the report, with the same member names as the store
    // file.
    EXPECT_EQ(verified_payload_json(out.report),
              R"({"robloxVersion":"0.650.0.1","checkedAt":"2024-05-01T10:01:00Z",)"
              R"("accepted":["A"],"denied":["B","D"],"notRead":["C"],"complete":true})");

    // With nothing loaded, every applied flag is notRead, and the missing version prints as null.
    scan.loaded.reset();
    scan.version.reset();
    scan.complete = false;
    out = decide_verdicts(scan, {{"A", "1"}}, now);
    EXPECT_EQ(verified_payload_json(out.report),
              R"({"robloxVersion":null,"checkedAt":"2024-05-01T10:01:00Z",)"
              R"("accepted":[],"denied":[],"notRead":["A"],"complete":false})");
}

TEST(VerificationStoreUpdateTest, NotReadNeverReplacesAStoredVerdict) {
    const util::SysTime before = utc("2024-04-01T00:00:00Z");
    const util::SysTime now = utc("2024-05-01T10:01:00Z");
    VerificationStore store;
    store.flags["B"] = FlagCheck{"accepted", "0.1.0.0", before};
    store.flags["D"] = FlagCheck{"accepted", "0.1.0.0", before};
    VerificationOutcome out;
    out.report = LaunchReport{"0.2.0.0", now, {"A"}, {"D"}, {"B", "C"}, true};
    out.verdicts = {{"A", Verdict::Accepted}, {"B", Verdict::NotRead}, {"C", Verdict::NotRead},
                    {"D", Verdict::Denied}};
    // NotRead only creates an entry the store lacks, as for C. B keeps its earlier verdict,
    // version and time, while Accepted and Denied entries take the report's version and time.
    apply_verification(store, out);
    EXPECT_EQ(store.flags["A"], (FlagCheck{"accepted", "0.2.0.0", now}));
    EXPECT_EQ(store.flags["B"], (FlagCheck{"accepted", "0.1.0.0", before}));  // kept
    EXPECT_EQ(store.flags["C"], (FlagCheck{"notRead", "0.2.0.0", now}));     // created
    EXPECT_EQ(store.flags["D"], (FlagCheck{"denied", "0.2.0.0", now}));      // replaced
    EXPECT_EQ(store.last_report, out.report);
}

TEST(VerificationStoreUpdateTest, RecordingSavesTheStoreAndSurvivesAFailedSave) {
    testing::TempDir dir;
    // Logging goes to the temporary directory so the warning can be found with tail_logs below.
    core::init_logging(dir / "logs", core::LogLevel::Info);
    const fs::path file = verification_file_path(dir / "cache");
    std::mutex lock;
    VerificationStore store;
    VerificationOutcome out;
    out.report = LaunchReport{"0.2.0.0", utc("2024-05-01T10:01:00Z"), {"A"}, {}, {}, true};
    out.verdicts = {{"A", Verdict::Accepted}};
    // The first save succeeds, so the file matches the store in memory.
    record_verification(lock, store, file, out);
    EXPECT_EQ(load_verification_store(file), store);
    EXPECT_EQ(store.flags.at("A").verdict, "accepted");

    testing::FileFaults faults;
    // Every write to a file named verification.json now fails as if the storage were full.
    faults.fail(util::FileOp::Write, "verification.json", util::IoKind::StorageFull);
    out.verdicts = {{"A", Verdict::Denied}};
    out.report.accepted.clear();
    out.report.denied = {"A"};
    // The store is still updated in memory, and the failed save shows up as a warning in the state
    // area.
    record_verification(lock, store, file, out);
    EXPECT_EQ(store.flags.at("A").verdict, "denied");                     // kept in memory
    EXPECT_EQ(load_verification_store(file).flags.at("A").verdict, "accepted");  // file unchanged
    bool warned = false;
    for (const auto& entry : core::tail_logs(20))
        warned |= entry.level == "WARN" && entry.area == "state" &&
                  entry.msg.starts_with("Couldn't save verification results: ");
    EXPECT_TRUE(warned);
}

TEST(GrowingLogTextTest, ReadsOnlyWhatWasAddedAndStartsOverWhenTheLogIsCut) {
    testing::TempDir dir;
    fs::path path = dir / "v_Player_x.log";
    auto write = [&](std::string_view bytes, std::ios::openmode mode) {
        std::ofstream(path, std::ios::binary | mode) << bytes;
    };
    roblox::GrowingLogText log;
    // The read stops before the unfinished multibyte sequence, so only ab is returned.
    write("ab\xE2\x82", std::ios::trunc);  // the euro sign's last byte is still to come
    EXPECT_EQ(log.read(path).value(), "ab");
    write("\xAC\n", std::ios::app);
    // Once the sequence is finished, the whole text comes back. A second read with nothing new
    // returns the same text.
    EXPECT_EQ(log.read(path).value(), "ab\xE2\x82\xAC\n");
    EXPECT_EQ(log.read(path).value(), "ab\xE2\x82\xAC\n");
    // The count equals the file's six bytes, so the bytes held back earlier are not counted twice.
    EXPECT_EQ(log.bytes_read(), 6u);
    write("z\xFF", std::ios::trunc);  // a shorter log under the same name
    // The file is now shorter than what was already read, so reading starts over. The invalid byte
    // FF becomes the replacement character EF BF BD.
    EXPECT_EQ(log.read(path).value(), "z\xEF\xBF\xBD");
    // 8 is the earlier 6 plus the new file's 2 bytes, so the count keeps growing across restarts.
    EXPECT_EQ(log.bytes_read(), 8u);
    // A missing file gives no text rather than an empty string.
    EXPECT_FALSE(log.read(dir / "missing_Player_.log"));
}

// ---- Reading the log over time -----------------------------------------------------------------

class VerifyRunTest : public ::testing::Test {
protected:
    void SetUp() override { core::init_logging(dir / "corvyn-logs", core::LogLevel::Info); }

    // The modification time lets the check tell logs written since `since` apart from older ones.
    fs::path write_log(std::string_view name, std::string_view text, util::SysTime mtime) {
        fs::path path = logs / name;
        fs::create_directories(logs);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                      std::chrono::time_point_cast<std::chrono::system_clock::duration>(mtime)));
        return path;
    }

    // Runs the check on its own thread; `between` runs after each half-second pass.
    // `stopper` may be asked to stop from `between`.
    std::optional<std::string> run(const flags::FlagMap& applied,
                                   const std::function<void(int pass)>& between = {}) {
        std::optional<std::string> version;
        std::atomic<bool> done{false};
        VerifyHooks hooks;
        // The hooks only collect what the worker hands them. bytes_read is atomic because the
        // worker thread adds to it.
        hooks.record = [this](const VerificationOutcome& o) { recorded.push_back(o); };
        hooks.sink = &sink;
        hooks.read_bytes = [this](uint64_t n) { bytes_read += n; };
        std::stop_token worker_stop = stopper.get_token();
        std::jthread worker([&] {
            version = verify_flags_from_log(logs, since, applied, clock, hooks, worker_stop);
            done = true;
        });
        // Each time the check pauses, let `between` change the log, then end the pause.
        int pass = 0;
        // A real-time deadline guards against a worker that never pauses on the stepping clock.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the check neither paused nor ended";
                stopper.request_stop();
                break;
            }
            // Waits until the worker is asleep on the clock and has paused more times than passes
            // handled, so each pause is handled exactly once.
            if (clock.sleepers() == 0 || clock.sleeps() <= pass) {
                std::this_thread::yield();
                continue;
            }
            if (between) between(pass);
            ++pass;
            // Moving the clock half a second ahead wakes the worker for its next read.
            clock.advance(500ms);
        }
        return version;
    }

    testing::TempDir dir;
    fs::path logs = dir / "Roblox" / "logs";
    util::SysTime since = utc("2024-05-01T10:00:00Z");
    testing::SteppingClock clock{utc("2024-05-01T10:00:05Z")};
    testing::RecordingEventSink sink;
    std::vector<VerificationOutcome> recorded;
    std::stop_source stopper;
    std::atomic<uint64_t> bytes_read{0};
};

TEST_F(VerifyRunTest, AGrowingLogIsReadOnceNotAgainEachHalfSecond) {
    const std::string name = "0.650.0.1_x_Player_y.log";
    // A long start of the log, then the flag lines arrive a little at a time.
    std::string text = std::string(64 * 1024, 'a') + "\n" + loaded(R"({"FFlagA":"True"})");
    write_log(name, text, since + 1s);
    auto version = run({{"FFlagA", "True"}}, [&](int pass) {
        if (pass < 10) text += line("[FLog::Output] still starting \xE2\x82\xAC");
        if (pass == 10) text += kLoaded;
        if (pass == 11) text += kOrdinary;
        write_log(name, text, since + 2s);
    });
    EXPECT_EQ(version, "0.650.0.1");
    // Twelve pauses: passes 0 to 9 add lines before the marker, pass 10 adds the marker, and pass
    // 11 adds the ordinary line that completes the read.
    EXPECT_EQ(clock.sleeps(), 12);
    EXPECT_EQ(bytes_read.load(), text.size());
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(recorded[0].report.complete);
    EXPECT_EQ(recorded[0].report.accepted, (std::vector<std::string>{"FFlagA"}));
}

TEST_F(VerifyRunTest, OnceToldToStopItRecordsAndAnnouncesNothing) {
    const std::string name = "0.650.0.1_x_Player_y.log";
    write_log(name, loaded(R"({"FFlagA":"True"})"), since + 1s);
    auto version = run({{"FFlagA", "True"}}, [&](int pass) {
        // The stop comes during the third pause. The check then returns nullopt and neither
        // records nor emits an event.
        if (pass == 2) stopper.request_stop();
    });
    EXPECT_EQ(version, std::nullopt);
    EXPECT_TRUE(recorded.empty());
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(VerifyRunTest, ReadsUntilTheFlagsAreLoadedThenRecordsAndAnnounces) {
    const std::string name = "0.650.0.6500123_20240501T100001Z_Player_AB12_last.log";
    write_log(name, loaded(R"({"FFlagA":"True","DFIntB":"5"})"), since + 1s);
    auto version = run({{"DFIntB", "5"}, {"FFlagA", "True"}, {"FFlagZ", "1"}}, [&](int pass) {
        if (pass == 3)
            write_log(name, loaded(R"({"FFlagA":"True","DFIntB":"5"})") + denied("DFIntB") + kLoaded,
                      since + 2s);
        if (pass == 6)
            write_log(name, loaded(R"({"FFlagA":"True","DFIntB":"5"})") + denied("DFIntB") +
                                kLoaded + kOrdinary,
                      since + 3s);
    });
    EXPECT_EQ(version, "0.650.0.6500123");
    // The first read and those after pauses 1 to 6 are incomplete. Pass 3 adds the marker with
    // nothing ordinary after it, and pass 6 adds the ordinary line.
    EXPECT_EQ(clock.sleeps(), 7);  // the read after the seventh pause was complete
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].report.accepted, (std::vector<std::string>{"FFlagA"}));
    EXPECT_EQ(recorded[0].report.denied, (std::vector<std::string>{"DFIntB"}));
    EXPECT_EQ(recorded[0].report.not_read, (std::vector<std::string>{"FFlagZ"}));
    EXPECT_TRUE(recorded[0].report.complete);
    // checked_at is the stepping clock's time when the verdicts are decided.
    EXPECT_EQ(recorded[0].report.checked_at, clock.now());
    auto events = sink.named("launch://verified");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, verified_payload_json(recorded[0].report));
    bool logged = false;
    for (const auto& entry : core::tail_logs(50))
        logged |= entry.area == "session" &&
                  entry.msg == "Roblox 0.650.0.6500123 accepted 1 flag(s), denied 1, didn't read 1";
    EXPECT_TRUE(logged);
}

TEST_F(VerifyRunTest, WithoutALogItGivesUpAfterAMinuteAndRecordsNothing) {
    // This log was written 3 s before `since`, so it is not taken as this launch's log.
    write_log("0.1.2.3_old_Player_x.log", loaded("{\"A\":1}") + kLoaded + kOrdinary, since - 3s);
    auto version = run({{"A", "1"}});
    EXPECT_EQ(version, std::nullopt);
    // 120 half-second pauses make up the minute.
    EXPECT_EQ(clock.sleeps(), 120);
    EXPECT_TRUE(recorded.empty());
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(VerifyRunTest, AnIncompleteLogDecidesFromTheLastReadAfterAMinute) {
    // A modification time equal to `since` is still accepted.
    write_log("v_Player_x.log", loaded(R"({"A":"1"})") + kLoaded + denied("B"), since);
    auto version = run({{"A", "1"}, {"B", "1"}});
    EXPECT_EQ(version, std::nullopt);  // the name has no version
    EXPECT_EQ(clock.sleeps(), 120);
    ASSERT_EQ(recorded.size(), 1u);
    // Still incomplete after the minute, the check decides from its last read and records the
    // report as incomplete.
    EXPECT_FALSE(recorded[0].report.complete);
    EXPECT_EQ(recorded[0].report.accepted, (std::vector<std::string>{"A"}));
    EXPECT_EQ(recorded[0].report.denied, (std::vector<std::string>{"B"}));
    bool logged = false;
    for (const auto& entry : core::tail_logs(50))
        logged |= entry.msg == "Roblox ? accepted 1 flag(s), denied 1, didn't read 0";
    EXPECT_TRUE(logged);
}

TEST_F(VerifyRunTest, WithNoAppliedFlagsOnlyTheVersionComesBack) {
    write_log("0.9.8.7_x_Player_y.log", loaded("{}") + kLoaded + kOrdinary, since);
    EXPECT_EQ(run({}), "0.9.8.7");
    // With nothing to verify, it returns after the first read without pausing, recording or
    // emitting an event.
    EXPECT_EQ(clock.sleeps(), 0);
    EXPECT_TRUE(recorded.empty());
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(VerifyRunTest, InvalidBytesAndUnreadableMomentsDoNotStopTheCheck) {
    testing::FileFaults faults;
    // Opening any file whose name contains _Player_ fails until the fault is cleared during the
    // third pause.
    faults.fail(util::FileOp::Open, "_Player_");
    write_log("0.1.1.1_x_Player_y.log",
              line("caf\xC3 \xFF\xFE") + loaded(R"({"A":"\u00e9"})") + kLoaded + "\xFF\xFF\n" + kOrdinary,
              since);
    auto version = run({{"A", "x"}}, [&](int pass) {
        if (pass == 2) faults.clear();
    });
    EXPECT_EQ(version, "0.1.1.1");
    // The first read and those after pauses 1 and 2 fail to open. The read after pause 3 succeeds
    // and is already complete.
    EXPECT_EQ(clock.sleeps(), 3);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].report.accepted, (std::vector<std::string>{"A"}));
}

}  // namespace
}  // namespace corvyn::session
