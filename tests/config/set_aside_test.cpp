#include "config/set_aside.h"

#include <gtest/gtest.h>

#include "support/file_faults.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace corvyn::config {
namespace {

namespace fs = std::filesystem;
using testing::FileFaults;
using testing::ManualClock;
using testing::TempDir;

const core::Logger kHistoryLog{"corvyn::history"};

std::vector<core::LogEntry> warnings() {
    std::vector<core::LogEntry> out;
    for (const auto& entry : core::tail_logs(100))
        if (entry.level == "WARN") out.push_back(entry);
    return out;
}

TEST(SetAside, NamesCarryTheUtcStampAndACounterWhenTaken) {
    util::SysTime t = util::from_civil({2025, 3, 1, 7, 5, 9, 500'000'000});
    EXPECT_EQ(set_aside_path("/c/profiles.json", t),
              fs::path("/c/profiles.unreadable-20250301-070509.json"));
    EXPECT_EQ(set_aside_path("/c/mods/mods.json", t, 3),
              fs::path("/c/mods/mods.unreadable-20250301-070509-3.json"));

    TempDir dir;
    ManualClock clock(t);
    std::vector<fs::path> moved;
    for (int i = 0; i < 3; ++i) {
        dir.write("applied.json", "copy " + std::to_string(i));
        auto result = set_aside_file(dir / "applied.json", clock);
        ASSERT_TRUE(result) << result.error().text;
        moved.push_back(*result);
    }
    EXPECT_EQ(moved[0].filename(), "applied.unreadable-20250301-070509.json");
    EXPECT_EQ(moved[1].filename(), "applied.unreadable-20250301-070509-2.json");
    EXPECT_EQ(moved[2].filename(), "applied.unreadable-20250301-070509-3.json");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(testing::read_text(moved[i]), "copy " + std::to_string(i));
    EXPECT_FALSE(fs::exists(dir / "applied.json"));

    clock.advance(std::chrono::seconds(1));
    dir.write("applied.json", "later");
    EXPECT_EQ(set_aside_file(dir / "applied.json", clock)->filename(),
              "applied.unreadable-20250301-070510.json");
}

TEST(SetAside, AMissingFileIsAnError) {
    TempDir dir;
    ManualClock clock;
    auto result = set_aside_file(dir / "history.json", clock);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, util::IoKind::NotFound);
}

TEST(SetAside, StoresWithoutTextsOfTheirOwnGetTheSharedWarningAndNotice) {
    TempDir dir;
    ManualClock clock;
    core::init_logging(dir / "logs", core::LogLevel::Info, std::make_shared<ManualClock>());
    fs::path file = dir.write("config/history.json", "{broken");

    SetAsideOutcome outcome =
        set_aside_unreadable_store(file, "expected value at line 1 column 2", kHistoryLog, clock);
    ASSERT_TRUE(outcome.moved_to);
    EXPECT_FALSE(outcome.keep_file());
    EXPECT_EQ(testing::read_text(*outcome.moved_to), "{broken");
    EXPECT_EQ(outcome.notice,
              "Corvyn couldn't read history.json, so it started without it. The old file was kept "
              "next to the new one.");
    auto logged = warnings();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].area, "history");
    EXPECT_EQ(
        logged[0].msg,
        "history.json was unreadable (expected value at line 1 column 2); starting without it");
}

TEST(SetAside, WhenTheMoveFailsTheFileIsKeptAndNoNoticeIsMade) {
    TempDir dir;
    ManualClock clock;
    core::init_logging(dir / "logs", core::LogLevel::Info, std::make_shared<ManualClock>());
    fs::path file = dir.write("config/mods/mods.json", "[");
    FileFaults faults;
    faults.fail(util::FileOp::Rename, "mods.json", util::IoKind::ResourceBusy);

    SetAsideOutcome outcome =
        set_aside_unreadable_store(file, "EOF", kHistoryLog, clock, "mods/mods.json");
    EXPECT_TRUE(outcome.keep_file());
    EXPECT_FALSE(outcome.notice);
    ASSERT_TRUE(outcome.move_error);
    EXPECT_EQ(outcome.move_error->kind, util::IoKind::ResourceBusy);
    EXPECT_EQ(testing::read_text(file), "[");
    auto logged = warnings();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(
        logged[0].msg,
        "mods/mods.json was unreadable (EOF); starting without it; it couldn't be moved aside "
        "either (Device or resource busy (os error 16)), so Corvyn won't write over it until "
        "it restarts");
}

}  // namespace
}  // namespace corvyn::config
