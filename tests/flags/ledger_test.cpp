/*
 * Checks the ownership ledger, which maps each settings file path to the hash, write time and flag
 * count of the bytes Corvyn wrote. record_owned_file, ledger_owns_file and forget_owned_file work
 * in memory, and path keys follow a chosen PathStyle. The ledger is serialized to applied.json,
 * read back strictly, and loaded through load_ownership_ledger, which returns the ledger, a
 * keep_file error and a notice. A damaged file is moved aside with a warning; if it cannot be
 * moved, keep_file is set and save_ownership_ledger given it refuses to write over the old file.
 */
#include "flags/ledger.h"

#include <gtest/gtest.h>

#include "core/logging.h"
#include "support/file_faults.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "util/hashing.h"

namespace corvyn::flags {
namespace {

using testing::FileFaults;
using testing::TempDir;

const util::SysTime kWhen = util::SysTime(std::chrono::seconds(1'700'000'000));

// Keeps only entries at level WARN, so a test can count warnings without other log lines.
std::vector<core::LogEntry> warnings_in(const std::vector<core::LogEntry>& entries) {
    std::vector<core::LogEntry> out;
    for (const auto& e : entries)
        if (e.level == "WARN") out.push_back(e);
    return out;
}

TEST(OwnershipLedger, EmptyLedgerIsAnObjectWithEmptyFiles) {
    // Even an empty ledger is written with its files member and the two-space layout.
    EXPECT_EQ(serialize_ownership_ledger({}), "{\n  \"files\": {}\n}");
}

TEST(OwnershipLedger, SurvivesARestart) {
    TempDir dir;
    Ownership ledger;
    record_owned_file(ledger, "/r/Versions/version-b/ClientSettings/ClientAppSettings.json", "bytes-b",
                      2, kWhen);
    record_owned_file(ledger, "/r/Versions/Version-A/ClientSettings/ClientAppSettings.json", "bytes-a",
                      7, kWhen + std::chrono::milliseconds(250));
    save_ownership_ledger(ledger, dir.path());
    const std::string text = dir.read("applied.json");
    // Keys sort by bytes, so the capital V entry comes first; the file stores a SHA-256 hex of the
    // bytes, and writtenAt shows milliseconds only when they are nonzero.
    EXPECT_EQ(text,
              "{\n  \"files\": {\n"
              "    \"/r/Versions/Version-A/ClientSettings/ClientAppSettings.json\": {\n"
              "      \"sha256\": \"" + util::sha256_hex("bytes-a") + "\",\n"
              "      \"writtenAt\": \"2023-11-14T22:13:20.250Z\",\n"
              "      \"flagCount\": 7\n    },\n"
              "    \"/r/Versions/version-b/ClientSettings/ClientAppSettings.json\": {\n"
              "      \"sha256\": \"" + util::sha256_hex("bytes-b") + "\",\n"
              "      \"writtenAt\": \"2023-11-14T22:13:20Z\",\n"
              "      \"flagCount\": 2\n    }\n  }\n}");
    EXPECT_EQ(read_ownership_ledger(dir / "applied.json").value(), ledger);
    testing::ManualClock clock;
    // A well-formed file loads with neither a keep_file error nor a notice.
    LoadedLedger loaded = load_ownership_ledger(dir / "applied.json", clock);
    EXPECT_EQ(loaded.ledger, ledger);
    EXPECT_FALSE(loaded.keep_file);
    EXPECT_FALSE(loaded.notice);
}

TEST(OwnershipLedger, OwnsOnlyFilesWhoseBytesStillMatch) {
    Ownership ledger;
    const std::filesystem::path path = "/r/Versions/version-1/ClientSettings/ClientAppSettings.json";
    record_owned_file(ledger, path, "{\n  \"A\": \"1\"\n}\n", 1, kWhen);
    EXPECT_TRUE(ledger_owns_file(ledger, path, "{\n  \"A\": \"1\"\n}\n"));
    // Ownership needs both the same path and the same bytes; different bytes or another path is
    // not owned.
    EXPECT_FALSE(ledger_owns_file(ledger, path, "{\n  \"A\": \"2\"\n}\n"));
    EXPECT_FALSE(ledger_owns_file(ledger, "/r/Versions/version-2/ClientSettings/ClientAppSettings.json",
                                  "{\n  \"A\": \"1\"\n}\n"));
    forget_owned_file(ledger, path);
    EXPECT_TRUE(ledger.files.empty());
}

TEST(OwnershipLedger, KeysFollowThePlatformPathRules) {
    const std::filesystem::path recorded = "C:/Users/Ann/AppData/Local/Roblox/Versions/Version-X/ClientSettings/ClientAppSettings.json";
    const std::filesystem::path other_case = "c:/users/ann/appdata/local/roblox/versions/version-x/clientsettings/clientappsettings.json";
    Ownership windows;
    record_owned_file(windows, recorded, "x", 1, kWhen, platform::PathStyle::Windows);
    // With Windows rules a spelling in another letter case finds the recorded entry.
    EXPECT_TRUE(ledger_owns_file(windows, other_case, "x", platform::PathStyle::Windows));

    // On a case-sensitive file system the key keeps the case, so the same spelling finds it again.
    Ownership posix;
    record_owned_file(posix, recorded, "x", 1, kWhen, platform::PathStyle::Posix);
    EXPECT_TRUE(ledger_owns_file(posix, recorded, "x", platform::PathStyle::Posix));
    EXPECT_FALSE(ledger_owns_file(posix, other_case, "x", platform::PathStyle::Posix));
}

TEST(OwnershipLedger, MissingFileGivesAnEmptyLedgerSilently) {
    TempDir dir;
    core::init_logging(dir / "logs", core::LogLevel::Info);
    testing::ManualClock clock;
    // A missing file is the normal first start: an empty ledger with no warning, notice or
    // keep_file.
    LoadedLedger loaded = load_ownership_ledger(dir / "applied.json", clock);
    EXPECT_TRUE(loaded.ledger.files.empty());
    EXPECT_FALSE(loaded.notice);
    EXPECT_FALSE(loaded.keep_file);
    EXPECT_TRUE(warnings_in(core::tail_logs(50)).empty());
}

// The damaged file is the only record of which flags files Corvyn wrote: it is set aside, never
// replaced by the next save.
TEST(OwnershipLedger, DamagedFileIsSetAsideWithAWarningAndANotice) {
    // Each damaged case is refused as a whole: a missing flagCount, a time out of range, non-JSON,
    // an array root and trailing text.
    const std::string entry_without_count =
        R"({"files": {"/x": {"sha256": "ab", "writtenAt": "2026-01-01T00:00:00Z"}}})";
    const std::string out_of_range_time =
        R"({"files": {"/x": {"sha256": "ab", "writtenAt": "2300-01-01T00:00:00Z", "flagCount": 1}}})";
    for (std::string content : {std::string("{not json"), entry_without_count, out_of_range_time,
                                std::string("[]"), std::string(R"({"files": {}} trailing)")}) {
        TempDir dir;
        testing::ManualClock clock;
        core::init_logging(dir / "logs", core::LogLevel::Info);
        dir.write("applied.json", content);
        LoadedLedger loaded = load_ownership_ledger(dir / "applied.json", clock);
        EXPECT_TRUE(loaded.ledger.files.empty()) << content;
        EXPECT_FALSE(loaded.keep_file) << content;
        EXPECT_EQ(loaded.notice,
                  "Corvyn couldn't read applied.json, so it started without it. The old file was "
                  "kept next to the new one.");
        auto warnings = warnings_in(core::tail_logs(50));
        ASSERT_EQ(warnings.size(), 1u) << content;
        EXPECT_TRUE(warnings[0].msg.starts_with("applied.json was unreadable (")) << warnings[0].msg;
        EXPECT_TRUE(warnings[0].msg.ends_with("); starting without it")) << warnings[0].msg;
        EXPECT_EQ(warnings[0].area, "flags.apply");

        const std::string aside =
            "applied.unreadable-" + util::format_file_stamp(clock.now()) + ".json";
        EXPECT_EQ(dir.read(aside), content);
        // With no keep_file the save writes a fresh applied.json and leaves the set-aside copy
        // untouched.
        save_ownership_ledger({}, dir.path(), loaded.keep_file);
        EXPECT_EQ(dir.read("applied.json"), serialize_ownership_ledger({}));
        EXPECT_EQ(dir.read(aside), content);
    }
}

TEST(OwnershipLedger, ADamagedFileThatCannotBeMovedIsNeverWrittenOver) {
    TempDir dir;
    testing::ManualClock clock;
    core::init_logging(dir / "logs", core::LogLevel::Info);
    dir.write("applied.json", "{not json");
    FileFaults faults;
    // A failed rename keeps the damaged file from being moved aside, which is the case keep_file
    // exists for.
    faults.fail(util::FileOp::Rename, "applied.json", util::IoKind::ResourceBusy);
    LoadedLedger loaded = load_ownership_ledger(dir / "applied.json", clock);
    EXPECT_TRUE(loaded.ledger.files.empty());
    ASSERT_TRUE(loaded.keep_file);
    EXPECT_EQ(loaded.keep_file->kind, util::IoKind::ResourceBusy);
    // No notice is given, because nothing was set aside.
    EXPECT_FALSE(loaded.notice);
    // Cleared before saving, so the save that follows is blocked by keep_file alone, not by the
    // fault.
    faults.clear();

    Ownership ledger;
    record_owned_file(ledger, "/a", "x", 1, kWhen);
    save_ownership_ledger(ledger, dir.path(), loaded.keep_file);
    EXPECT_EQ(dir.read("applied.json"), "{not json");
    auto warnings = warnings_in(core::tail_logs(50));
    // One warning comes from the load and one from the refused save.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].msg.find("won't write over it"), std::string::npos) << warnings[0].msg;
    EXPECT_TRUE(warnings[1].msg.starts_with("Couldn't save the ownership ledger: applied.json "
                                            "couldn't be read or moved aside at start"))
        << warnings[1].msg;
}

TEST(OwnershipLedger, AFailedSaveIsLoggedAndKeepsTheOldFile) {
    TempDir dir;
    core::init_logging(dir / "logs", core::LogLevel::Info);
    dir.write("applied.json", "{\n  \"files\": {}\n}");
    Ownership ledger;
    record_owned_file(ledger, "/a", "x", 1, kWhen);
    FileFaults faults;
    // The save ends in a rename onto applied.json, so failing the rename leaves the old content in
    // place.
    faults.fail(util::FileOp::Rename, "applied.json", util::IoKind::StorageFull);
    save_ownership_ledger(ledger, dir.path());
    EXPECT_EQ(dir.read("applied.json"), "{\n  \"files\": {}\n}");
    auto warnings = warnings_in(core::tail_logs(50));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].msg.starts_with("Couldn't save the ownership ledger: "));
    EXPECT_EQ(warnings[0].area, "state");
    // While the fault is active the lower-level write also reports failure.
    EXPECT_FALSE(write_ownership_ledger(ledger, dir / "applied.json"));
}

}  // namespace
}  // namespace corvyn::flags
