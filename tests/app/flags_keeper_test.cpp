#include "app/flags_keeper.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "core/logging.h"
#include "flags/apply.h"
#include "support/file_faults.h"
#include "support/state_fixture.h"

namespace corvyn::app {
namespace {

using testing::StateFixture;

constexpr std::string_view kNewVersion = "version-fedcba9876543210";

void set_active_flags(AppState& state, flags::FlagMap flag_set) {
    state.profiles.modify([&](profiles::ProfileStore& store) {
        store.active = "custom";
        profiles::find_profile(store.profiles, "custom")->flags = std::move(flag_set);
    });
}

void set_flag_mode(AppState& state, config::FlagMode mode) {
    state.settings->update([&](config::Settings& s) { s.roblox.flag_mode = mode; });
}

std::filesystem::path ledger_file(const StateFixture& f) { return f.folders().config / "applied.json"; }

TEST(ReapplyAfterRobloxUpdate, WritesTheActiveFlagsIntoTheNewFolderSavesTheLedgerAndRedetects) {
    StateFixture f;
    core::init_logging(f.dir / "logs", core::LogLevel::Info);
    f.add_roblox_version("version-0123456789abcdef");
    f.redetect();
    set_active_flags(*f.state, {{"FFlagDebugSkyGray", " true "}, {"FIntDebugForceMSAASamples", "04"}});

    const auto folder = f.add_roblox_version(kNewVersion);
    reapply_after_roblox_update(*f.state, folder);

    const auto file = flags::client_app_settings_path(folder);
    EXPECT_EQ(testing::read_text(file),
              "{\n  \"FFlagDebugSkyGray\": \"True\",\n  \"FIntDebugForceMSAASamples\": \"4\"\n}\n");
    {
        std::lock_guard lock(f.state->ownership_mutex);
        EXPECT_TRUE(flags::ledger_owns_file(f.state->ownership, file, testing::read_text(file)));
    }
    EXPECT_EQ(flags::read_ownership_ledger(ledger_file(f)).value(), f.state->ownership);
    auto detections = f.events.named("roblox://detection");
    ASSERT_EQ(detections.size(), 1u);
    EXPECT_NE(detections[0].payload.find(std::string(kNewVersion)), std::string::npos);
    bool marked = false;
    for (const auto& install : f.state->detection.get().installs)
        marked = marked || (install.version_hash == kNewVersion && install.has_flags_file);
    EXPECT_TRUE(marked);
    auto logs = core::tail_logs(10);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().msg, "Applied 2 flags to the updated Roblox (Written)");
    EXPECT_EQ(logs.back().area, "state");

    // Again on the same folder: the file stays as it is.
    reapply_after_roblox_update(*f.state, folder);
    EXPECT_EQ(core::tail_logs(1).back().msg, "Applied 2 flags to the updated Roblox (Unchanged)");
    EXPECT_EQ(testing::read_text(file),
              "{\n  \"FFlagDebugSkyGray\": \"True\",\n  \"FIntDebugForceMSAASamples\": \"4\"\n}\n");
}

TEST(ReapplyAfterRobloxUpdate, WritesNothingWhenFlagsAreOffEmptyOrInvalid) {
    struct Case {
        const char* name;
        config::FlagMode mode;
        flags::FlagMap flags;
    };
    const Case cases[] = {
        {"flag mode off", config::FlagMode::Off, {{"FFlagDebugSkyGray", "True"}}},
        {"no flags", config::FlagMode::KeepApplied, {}},
        {"invalid flags", config::FlagMode::KeepApplied, {{"FFlagDebugSkyGray", "maybe"}}},
    };
    for (const auto& c : cases) {
        StateFixture f;
        set_flag_mode(*f.state, c.mode);
        set_active_flags(*f.state, c.flags);
        const auto folder = f.add_roblox_version(kNewVersion);
        reapply_after_roblox_update(*f.state, folder);
        EXPECT_FALSE(std::filesystem::exists(flags::client_app_settings_path(folder))) << c.name;
        EXPECT_FALSE(std::filesystem::exists(ledger_file(f))) << c.name;
        EXPECT_TRUE(f.events.events().empty()) << c.name;
        EXPECT_TRUE(f.state->ownership.files.empty()) << c.name;
    }
}

TEST(ReapplyAfterRobloxUpdate, AFailedWriteStillSavesTheLedgerAndRedetects) {
    StateFixture f;
    core::init_logging(f.dir / "logs", core::LogLevel::Info);
    set_active_flags(*f.state, {{"FFlagDebugSkyGray", "True"}});
    const auto folder = f.add_roblox_version(kNewVersion);
    testing::FileFaults faults;
    faults.fail(util::FileOp::Write, "ClientAppSettings.json", util::IoKind::StorageFull);
    reapply_after_roblox_update(*f.state, folder);
    EXPECT_FALSE(std::filesystem::exists(flags::client_app_settings_path(folder)));
    EXPECT_TRUE(std::filesystem::exists(ledger_file(f)));
    EXPECT_EQ(f.events.named("roblox://detection").size(), 1u);
    bool warned = false;
    for (const auto& entry : core::tail_logs(10))
        warned = warned || entry.msg.starts_with("Couldn't apply flags to the updated Roblox: ");
    EXPECT_TRUE(warned);
}

TEST(SaveOwnershipLedger, WritesAppliedJsonAndOnlyLogsAFailure) {
    StateFixture f;
    core::init_logging(f.dir / "logs", core::LogLevel::Info);
    save_ownership_ledger(*f.state);
    EXPECT_EQ(testing::read_text(ledger_file(f)), "{\n  \"files\": {}\n}");

    {
        std::lock_guard lock(f.state->ownership_mutex);
        flags::record_owned_file(f.state->ownership, f.dir / "x/ClientAppSettings.json", "{}", 0,
                                 f.clock->now());
    }
    testing::FileFaults faults;
    faults.fail(util::FileOp::Rename, "applied.json", util::IoKind::StorageFull);
    save_ownership_ledger(*f.state);
    EXPECT_EQ(testing::read_text(ledger_file(f)), "{\n  \"files\": {}\n}");
    EXPECT_EQ(f.state->ownership.files.size(), 1u);
    auto logs = core::tail_logs(1);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].msg.starts_with("Couldn't save the ownership ledger: ")) << logs[0].msg;
    EXPECT_EQ(logs[0].level, "WARN");
}

}  // namespace
}  // namespace corvyn::app
