/*
 * Exercises writing and removing a Fast Flags file in one Roblox version folder through
 * apply_flags_to_version and remove_flags_from_version. Each test builds a Fixture holding a
 * temporary directory, a manual clock, an empty ownership ledger and the paths of the version
 * folder, the backup folder and the settings file. Both calls share that ledger and clock, so a
 * later call sees what an earlier one recorded. A file counts as owned only while its bytes match
 * the ledger; any other file is foreign and is copied to the backup folder before it is replaced
 * or force-removed. FileFaults injects failures by operation and path fragment to check what a
 * failing step leaves behind.
 */
#include "flags/apply.h"

#include <gtest/gtest.h>

#include <set>

#include "core/redact.h"
#include "support/file_faults.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace corvyn::flags {
namespace {

using testing::FileFaults;
using testing::ManualClock;
using testing::TempDir;

// A Roblox version folder, the backups' roblox folder and a ledger, as the launch uses them.
struct Fixture {
    TempDir dir;
    // A fixed start makes copy names and ledger times predictable; tests move time only through
    // advance.
    ManualClock clock{util::SysTime(std::chrono::seconds(1'780'000'000))};
    Ownership ledger;
    std::filesystem::path version = dir / "Roblox/Versions/version-0123456789abcdef";
    std::filesystem::path copies = dir / "backups/roblox";
    // Declared after version, so it is initialized from the final version path; a test that
    // reassigns version must also reassign file.
    std::filesystem::path file = client_app_settings_path(version);

    // Only the version folder is created; the backup folder stays absent, so an empty copy_names
    // result means no copy was made.
    Fixture() { std::filesystem::create_directories(version); }

    tl::expected<ApplyOutcome, util::IoError> apply(const FlagMap& flags) {
        return apply_flags_to_version(version, flags, ledger, copies, clock);
    }
    // With force false a foreign file is left in place; with force true it is copied and then
    // deleted, as the tests below expect.
    tl::expected<ApplyOutcome, util::IoError> remove(bool force) {
        return remove_flags_from_version(version, ledger, force, copies, clock);
    }
    void write_foreign(std::string_view content) { testing::write_text(file, content); }
    std::string content() const { return testing::read_text(file); }
    std::set<std::string> copy_names() const {
        std::set<std::string> names;
        // Without this check directory_iterator would throw on a backup folder that was never
        // created.
        if (!std::filesystem::exists(copies)) return names;
        for (const auto& e : std::filesystem::directory_iterator(copies)) names.insert(e.path().filename());
        return names;
    }
};

// The expected bytes list the names in byte order with a two-space indent and a final newline,
// although kSky gives them the other way round.
const FlagMap kSky{{"FFlagDebugSkyGray", "True"}, {"DFIntDebugFRMQualityLevelOverride", "5"}};
const std::string kSkyBytes =
    "{\n  \"DFIntDebugFRMQualityLevelOverride\": \"5\",\n  \"FFlagDebugSkyGray\": \"True\"\n}\n";

TEST(FlagsFile, IsWrittenByteExactly) {
    Fixture f;
    auto outcome = f.apply(kSky);
    ASSERT_TRUE(outcome) << outcome.error().text;
    // The path is reported as core::redact_path_text renders it, there is no backup because no
    // file existed before, and the count is the two flags written.
    EXPECT_EQ(*outcome, (ApplyOutcome{core::redact_path_text(f.file), std::nullopt, 2, ApplyStatus::Written}));
    EXPECT_EQ(f.content(), kSkyBytes);
    // The ledger records these exact bytes, so any later edit to the file makes it foreign.
    EXPECT_TRUE(ledger_owns_file(f.ledger, f.file, kSkyBytes));
    EXPECT_EQ(f.ledger.files.begin()->second.flag_count, 2u);
}

TEST(FlagsFile, EscapesOnlyWhatJsonRequires) {
    const FlagMap flags{{"FStringA", "quote\" back\\ tab\t nl\n bell\x07 caf\u00E9 \u2603"}};
    EXPECT_EQ(flags_file_bytes(flags),
              "{\n  \"FStringA\": \"quote\\\" back\\\\ tab\\t nl\\n bell\\u0007 caf\u00E9 \u2603\"\n}\n");
}

TEST(FlagsFile, SameSetTwiceIsUnchangedAndRefreshesTheLedger) {
    Fixture f;
    ASSERT_EQ(f.apply(kSky)->status, ApplyStatus::Written);
    const auto first_time = std::filesystem::last_write_time(f.file);
    const auto first_written = f.ledger.files.begin()->second.written_at;
    // Five minutes pass so the second apply can be seen to refresh written_at while the file's own
    // time stays put.
    f.clock.advance(std::chrono::minutes(5));

    auto again = f.apply(kSky);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, ApplyStatus::Unchanged);
    EXPECT_FALSE(again->backup.has_value());
    // Unchanged means the file was not rewritten at all, so its modification time is the one from
    // the first write.
    EXPECT_EQ(std::filesystem::last_write_time(f.file), first_time);
    EXPECT_EQ(f.ledger.files.begin()->second.written_at, first_written + std::chrono::minutes(5));
}

TEST(FlagsFile, AForeignFileIsCopiedBeforeItIsReplaced) {
    Fixture f;
    f.write_foreign("{\"FIntSomeoneElse\": 1}");
    auto outcome = f.apply(kSky);
    ASSERT_TRUE(outcome) << outcome.error().text;
    // A copy is named ClientAppSettings-, the version folder's name, a dash and the clock's file
    // stamp, with a .json suffix.
    const std::string copy_name = "ClientAppSettings-version-0123456789abcdef-" +
                                  util::format_file_stamp(f.clock.now()) + ".json";
    EXPECT_EQ(f.copy_names(), std::set<std::string>{copy_name});
    EXPECT_EQ(testing::read_text(f.copies / copy_name), "{\"FIntSomeoneElse\": 1}");
    EXPECT_EQ(outcome->backup, core::redact_path_text(f.copies / copy_name));
    EXPECT_EQ(outcome->status, ApplyStatus::Written);
    EXPECT_EQ(f.content(), kSkyBytes);
}

TEST(FlagsFile, AForeignFileWithIdenticalContentBecomesCorvynsOwn) {
    Fixture f;
    // The foreign file already holds exactly the bytes Corvyn would write, so apply adopts it into
    // the ledger without copying or rewriting it.
    f.write_foreign(kSkyBytes);
    auto outcome = f.apply(kSky);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, ApplyStatus::Unchanged);
    EXPECT_TRUE(f.copy_names().empty());
    EXPECT_TRUE(ledger_owns_file(f.ledger, f.file, kSkyBytes));
}

TEST(FlagsFile, AFileEditedAfterCorvynWroteItIsForeignAgain) {
    Fixture f;
    ASSERT_TRUE(f.apply(kSky));
    // One extra space changes the bytes, so the ledger's record no longer matches and the file is
    // treated as foreign.
    f.write_foreign(kSkyBytes + " ");

    auto removal = f.remove(false);
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->status, ApplyStatus::LeftForeignFile);
    EXPECT_EQ(f.content(), kSkyBytes + " ");

    // Because the file is foreign, writing over it now makes a copy first.
    auto write = f.apply({{"FFlagDebugSkyGray", "False"}});
    ASSERT_TRUE(write);
    EXPECT_TRUE(write->backup.has_value());
    EXPECT_EQ(f.copy_names().size(), 1u);
}

TEST(FlagsFile, AnEmptySetRemovesOnlyCorvynsOwnFile) {
    {
        Fixture f;
        ASSERT_TRUE(f.apply(kSky));
        auto outcome = f.apply({});
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, (ApplyOutcome{core::redact_path_text(f.file), std::nullopt, 0, ApplyStatus::Removed}));
        EXPECT_FALSE(std::filesystem::exists(f.file));
        EXPECT_TRUE(f.ledger.files.empty());
    }
    {
        Fixture f;
        f.write_foreign("foreign");
        auto outcome = f.apply({});
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, ApplyStatus::LeftForeignFile);
        EXPECT_EQ(f.content(), "foreign");
        EXPECT_TRUE(f.copy_names().empty());
    }
    {
        Fixture f;
        // The ledger claims a file that does not exist; the empty apply finds nothing to delete
        // and drops the stale entry.
        record_owned_file(f.ledger, f.file, "stale", 3, f.clock.now());
        auto outcome = f.apply({});
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, ApplyStatus::NothingToRemove);
        EXPECT_TRUE(f.ledger.files.empty()) << "a stale entry is dropped";
    }
}

TEST(FlagsFile, AForcedRemovalCopiesAForeignFileFirst) {
    Fixture f;
    f.write_foreign("foreign");
    auto outcome = f.remove(true);
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->status, ApplyStatus::Removed);
    ASSERT_TRUE(outcome->backup.has_value());
    EXPECT_FALSE(std::filesystem::exists(f.file));
    ASSERT_EQ(f.copy_names().size(), 1u);
    EXPECT_EQ(testing::read_text(f.copies / *f.copy_names().begin()), "foreign");
}

TEST(FlagsFile, AnUnreadableFileIsNeitherReplacedNorRemoved) {
    Fixture f;
    f.write_foreign("locked content");
    FileFaults faults;
    // Every open of a path containing ClientAppSettings.json fails, so both the write and the
    // forced removal stop before copying or changing anything.
    faults.fail(util::FileOp::Open, "ClientAppSettings.json", util::IoKind::PermissionDenied);

    auto write = f.apply(kSky);
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().kind, util::IoKind::PermissionDenied);
    auto forced = f.remove(true);
    ASSERT_FALSE(forced);
    // Cleared before the checks so the test's own read of the file is not refused.
    faults.clear();
    EXPECT_EQ(f.content(), "locked content");
    EXPECT_TRUE(f.copy_names().empty());
    EXPECT_TRUE(f.ledger.files.empty());
}

TEST(FlagsFile, AFailedCopyStopsTheWrite) {
    Fixture f;
    f.write_foreign("foreign");
    FileFaults faults;
    // The fragment matches the copy's name but not the settings file, so only the copy fails, and
    // the write must stop before replacing the foreign file.
    faults.fail(util::FileOp::Write, "ClientAppSettings-version", util::IoKind::StorageFull);
    auto write = f.apply(kSky);
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().kind, util::IoKind::StorageFull);
    EXPECT_EQ(f.content(), "foreign");
    EXPECT_TRUE(f.ledger.files.empty());
}

TEST(FlagsFile, AFailedWriteLeavesTheLedgerAndKeepsTheCopy) {
    Fixture f;
    f.write_foreign("foreign");
    FileFaults faults;
    // Only the final rename onto the settings path fails; the copy already made is kept and the
    // ledger gets no entry.
    faults.fail(util::FileOp::Rename, "ClientSettings/ClientAppSettings.json", util::IoKind::PermissionDenied);
    auto write = f.apply(kSky);
    ASSERT_FALSE(write);
    EXPECT_EQ(f.content(), "foreign");
    EXPECT_TRUE(f.ledger.files.empty());
    EXPECT_EQ(f.copy_names().size(), 1u);
}

TEST(FlagsFile, AFailedDeleteKeepsTheLedgerEntry) {
    Fixture f;
    ASSERT_TRUE(f.apply(kSky));
    FileFaults faults;
    // The delete fails as busy, so the entry stays and a later removal can still find the file as
    // owned.
    faults.fail(util::FileOp::Remove, "ClientAppSettings.json", util::IoKind::ResourceBusy);
    EXPECT_FALSE(f.remove(false));
    EXPECT_EQ(f.ledger.files.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(f.file));
}

TEST(FlagsFile, AFolderWithCapitalLettersIsFoundAgainByTheCleanup) {
    Fixture f;
    f.version = f.dir / "Roblox/Versions/Version-CAPS";
    // Reassigned because file was derived from the old version path when the fixture was built.
    f.file = client_app_settings_path(f.version);
    ASSERT_TRUE(f.apply(kSky));
    auto removal = f.remove(false);
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->status, ApplyStatus::Removed);
    EXPECT_TRUE(f.ledger.files.empty());
}

TEST(FlagsFile, CopyNamesFallBackToUnknown) {
    const util::SysTime when = util::SysTime(std::chrono::seconds(1'700'000'000));
    // A root path or an empty path has no folder name, so the name falls back to unknown; a
    // trailing slash still yields the last folder's name.
    EXPECT_EQ(foreign_copy_name("/", when), "ClientAppSettings-unknown-20231114-221320.json");
    EXPECT_EQ(foreign_copy_name("", when), "ClientAppSettings-unknown-20231114-221320.json");
    EXPECT_EQ(foreign_copy_name("/r/version-1/", when), "ClientAppSettings-version-1-20231114-221320.json");
    EXPECT_EQ(apply_status_name(ApplyStatus::LeftForeignFile), "LeftForeignFile");
}

}  // namespace
}  // namespace corvyn::flags
