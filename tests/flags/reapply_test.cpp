/*
 * Tests reapply_flags_to_version, which writes a flag set into the settings file of a new client
 * version folder after an update. The flags are validated and normalised first; an empty or
 * invalid set writes nothing, returns false and leaves the Ownership ledger untouched. A write
 * adds its file to the ledger and logs the outcome in the "state" area. A true result asks the
 * caller to save, even when the write failed and was only logged as a warning.
 */
#include "flags/reapply.h"

#include <gtest/gtest.h>

#include "core/logging.h"
#include "flags/apply.h"
#include "support/file_faults.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace corvyn::flags {
namespace {

using testing::FileFaults;
using testing::ManualClock;
using testing::TempDir;

TEST(ReapplyFlags, WritesTheActiveFlagsIntoANewVersionFolder) {
    TempDir dir;
    core::init_logging(dir / "logs", core::LogLevel::Info);
    ManualClock clock;
    Ownership ledger;
    const auto old_version = dir / "Versions/version-1111111111111111";
    const auto new_version = dir / "Versions/version-2222222222222222";
    const FlagMap flags{{"FFlagDebugSkyGray", "true"}};
    // The earlier apply to the old version puts one file in the ledger, so the reapply brings the
    // count to two.
    ASSERT_TRUE(apply_flags_to_version(old_version, {{"FFlagDebugSkyGray", "True"}}, ledger,
                                       dir / "backups/roblox", clock));

    EXPECT_TRUE(reapply_flags_to_version(flags, new_version, ledger, dir / "backups/roblox", clock));
    // The lowercase "true" is written as "True", inside a two-space indented object that ends with
    // a newline.
    EXPECT_EQ(testing::read_text(client_app_settings_path(new_version)),
              "{\n  \"FFlagDebugSkyGray\": \"True\"\n}\n");
    EXPECT_EQ(ledger.files.size(), 2u);
    auto logs = core::tail_logs(5);
    ASSERT_FALSE(logs.empty());
    // The last log line gives the number of flags applied and the write outcome in parentheses.
    EXPECT_EQ(logs.back().msg, "Applied 1 flags to the updated Roblox (Written)");
    EXPECT_EQ(logs.back().area, "state");
}

TEST(ReapplyFlags, NoFlagsOrInvalidFlagsWriteNothing) {
    TempDir dir;
    ManualClock clock;
    Ownership ledger;
    const auto version = dir / "Versions/version-2222222222222222";
    // An empty set returns false before the folder is touched.
    EXPECT_FALSE(reapply_flags_to_version({}, version, ledger, dir / "copies", clock));
    // A value that isn't a boolean fails validation, so nothing is written either.
    EXPECT_FALSE(reapply_flags_to_version({{"FFlagDebugSkyGray", "maybe"}}, version, ledger,
                                          dir / "copies", clock));
    EXPECT_FALSE(std::filesystem::exists(client_app_settings_path(version)));
    EXPECT_TRUE(ledger.files.empty());
}

TEST(ReapplyFlags, AFailedWriteIsLoggedAndStillAsksForTheSave) {
    TempDir dir;
    core::init_logging(dir / "logs", core::LogLevel::Info);
    ManualClock clock;
    Ownership ledger;
    FileFaults faults;
    // Renaming the settings file fails as if storage were full; the call still returns true and
    // leaves a WARN entry with the reason after the colon.
    faults.fail(util::FileOp::Rename, "ClientAppSettings.json", util::IoKind::StorageFull);
    EXPECT_TRUE(reapply_flags_to_version({{"FFlagDebugSkyGray", "True"}},
                                         dir / "Versions/version-3333333333333333", ledger,
                                         dir / "copies", clock));
    auto logs = core::tail_logs(5);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().level, "WARN");
    EXPECT_TRUE(logs.back().msg.starts_with("Couldn't apply flags to the updated Roblox: "));
}

}  // namespace
}  // namespace corvyn::flags
