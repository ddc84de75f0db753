// Removal of the Fast Flags files Corvyn wrote, alone and through flags_remove_applied.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "core/logging.h"
#include "flags/apply.h"
#include "flags/cleanup.h"
#include "support/file_faults.h"
#include "support/state_fixture.h"
#include "support/temp_dir.h"

namespace corvyn::flags {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using testing::read_text;
using testing::write_text;

// Three version folders: one still as written (its path has capitals), one edited since, one
// whose file is gone.
struct ThreeFolders {
    testing::TempDir dir;
    Ownership ledger;
    fs::path owned, edited, gone;
    ThreeFolders() {
        // The real clock is used because no test here checks a copy's full name, only its prefix.
        const auto clock = util::system_clock();
        const FlagMap flags{{"FFlagA", "true"}};
        const fs::path copies = dir / "backups" / "roblox";
        // The capital letters check that the cleanup finds a ledger entry for a mixed-case folder
        // again.
        owned = dir / "Versions" / "version-AAAA";
        edited = dir / "Versions" / "version-bbbb";
        gone = dir / "Versions" / "version-cccc";
        for (const auto& folder : {owned, edited, gone}) {
            fs::create_directories(folder);
            // Each folder gets the same flags, so all three start as owned entries in the ledger.
            EXPECT_TRUE(apply_flags_to_version(folder, flags, ledger, copies, *clock));
        }
        // New bytes make this file foreign; the last folder loses its file while its ledger entry
        // stays.
        write_text(client_app_settings_path(edited), "{\"edited\":1}");
        fs::remove(client_app_settings_path(gone));
    }
};

TEST(RemoveWrittenFlags, CountsEachOutcome) {
    ThreeFolders t;
    const fs::path copies = t.dir / "backups" / "roblox";
    // The summary counts removed, kept_foreign and already_gone in that order, as the formatted
    // text shows.
    CleanupSummary summary = remove_written_flags(t.ledger, false, copies);
    EXPECT_EQ(summary, (CleanupSummary{1, 1, 1}));
    EXPECT_EQ(fmt_cleanup_summary(summary), "CleanupSummary { removed: 1, kept_foreign: 1, already_gone: 1 }");
    EXPECT_EQ(serialize_cleanup_summary_json(summary), R"({"removed":1,"keptForeign":1,"alreadyGone":1})");
    EXPECT_FALSE(fs::exists(client_app_settings_path(t.owned)));
    EXPECT_EQ(read_text(client_app_settings_path(t.edited)), "{\"edited\":1}");
    // Entries for the removed file and the missing file are dropped; only the edited file's entry
    // stays.
    EXPECT_EQ(t.ledger.files.size(), 1u);  // the edited file's entry stays

    // Again, with force: the edited file is copied, then removed.
    summary = remove_written_flags(t.ledger, true, copies);
    // already_gone is zero now because the missing file's entry was dropped by the first pass.
    EXPECT_EQ(summary, (CleanupSummary{1, 0, 0}));
    EXPECT_FALSE(fs::exists(client_app_settings_path(t.edited)));
    ASSERT_TRUE(fs::exists(copies));
    ASSERT_EQ(std::distance(fs::directory_iterator(copies), fs::directory_iterator()), 1);
    const fs::path copy = fs::directory_iterator(copies)->path();
    EXPECT_EQ(copy.filename().string().rfind("ClientAppSettings-version-bbbb-", 0), 0u);
    EXPECT_EQ(read_text(copy), "{\"edited\":1}");
    EXPECT_TRUE(t.ledger.files.empty());
    // An empty ledger gives an all-zero summary even with force.
    EXPECT_EQ(remove_written_flags(t.ledger, true, copies), (CleanupSummary{}));
}

TEST(RemoveWrittenFlags, AFileThatCantBeReadOrRemovedIsKept) {
    const util::FileOp ops[] = {util::FileOp::Open, util::FileOp::Remove};
    for (util::FileOp op : ops) {
        ThreeFolders t;
        testing::FileFaults faults;
        // The fault names no kind and hits any path containing the owned folder's name, so either
        // the open or the delete fails for that one file.
        faults.fail(op, "version-AAAA");
        const CleanupSummary summary = remove_written_flags(t.ledger, false, t.dir / "copies");
        // The owned file that could not be handled counts as kept_foreign beside the edited one,
        // and its entry stays.
        EXPECT_EQ(summary, (CleanupSummary{0, 2, 1}));
        // A hit count above zero proves the injected fault was actually reached.
        EXPECT_GT(faults.hits(), 0);
        EXPECT_TRUE(fs::exists(client_app_settings_path(t.owned)));
        EXPECT_EQ(t.ledger.files.size(), 2u);
    }
}

TEST(FlagsRemoveApplied, ForceRemovesTheCurrentInstallsForeignFileUncounted) {
    testing::StateFixture f;
    core::init_logging(f.dir / "logs", core::LogLevel::Info);
    const fs::path current = f.add_roblox_version("version-0123456789abcdef");
    f.redetect();
    const auto copies = f.state->folders.backups / "roblox";
    {
        // The ledger is shared state, so the test holds its mutex while writing through
        // apply_flags_to_version directly.
        std::lock_guard lock(f.state->ownership.mutex);
        for (const char* name : {"version-Owned", "version-edited"}) {
            fs::create_directories(f.roblox_folder() / "Versions" / name);
            ASSERT_TRUE(apply_flags_to_version(f.roblox_folder() / "Versions" / name, {{"FFlagA", "1"}},
                                               f.state->ownership.ledger, copies, *f.clock));
        }
    }
    write_text(client_app_settings_path(f.roblox_folder() / "Versions" / "version-edited"), "{}");
    // The current install's file has no ledger entry, so it is foreign and outside the summary's
    // counts.
    write_text(client_app_settings_path(current), "{\"foreign\":true}");

    auto answer = f.call("flags_remove_applied", R"({"force":false})");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(Json::parse(answer.json), (Json{{"removed", 1}, {"keptForeign", 1}, {"alreadyGone", 0}}));
    EXPECT_TRUE(fs::exists(client_app_settings_path(current)));
    bool logged = false;
    for (const auto& entry : core::tail_logs(50))
        logged |= entry.msg == "Reset Fast Flags: CleanupSummary { removed: 1, kept_foreign: 1, already_gone: 0 }";
    EXPECT_TRUE(logged);

    answer = f.call("flags_remove_applied", R"({"force":true})");
    ASSERT_TRUE(answer.ok) << answer.json;
    // The current install's foreign file is removed by force but not counted; only the edited file
    // appears as removed.
    EXPECT_EQ(Json::parse(answer.json), (Json{{"removed", 1}, {"keptForeign", 0}, {"alreadyGone", 0}}));
    EXPECT_FALSE(fs::exists(client_app_settings_path(current)));
    // Two copies exist: the edited folder's file and the current install's file.
    EXPECT_EQ(std::distance(fs::directory_iterator(copies), fs::directory_iterator()), 2);
    EXPECT_TRUE(f.state->ownership.ledger.files.empty());
    // The emptied ledger is saved to applied.json as an object with an empty files member.
    EXPECT_EQ(Json::parse(read_text(f.state->folders.config / "applied.json")), Json::object({{"files", Json::object()}}));
}

}  // namespace
}  // namespace corvyn::flags
