/*
 * Tests the step that copies the active custom profile's flags into a newly arrived version
 * folder, the saving of the ownership ledger, and the background keeper that watches for new
 * version folders. Each test builds a StateFixture, sets the flags through the profile store and
 * the flag mode through settings, then calls reapply_after_roblox_update, save_ownership_ledger or
 * start_flags_keeper. It then checks the written ClientAppSettings.json, the applied.json ledger,
 * the detection events and the tail of the log. The keeper waits on the fixture's manual clock, so
 * wait_for has to keep advancing that clock for anything to happen.
 */
#include "app/flags_keeper.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/app_state.h"
#include "core/logging.h"
#include "flags/apply.h"
#include "support/file_faults.h"
#include "support/state_fixture.h"

namespace corvyn::app {
namespace {

using testing::StateFixture;

// Its exact text is asserted in the detection payload and in the saved ledger, and the keeper test
// pairs it with a folder that must be skipped, so those assertions must keep matching if it
// changes.
constexpr std::string_view kNewVersion = "version-fedcba9876543210";

// The store must already hold a profile named "custom", since find_profile's result is used
// directly; the flags replace that profile's whole set.
void set_active_flags(AppState& state, flags::FlagMap flag_set) {
    state.profiles.modify([&](profiles::ProfileStore& store) {
        store.active = "custom";
        profiles::find_profile(store.profiles, "custom")->flags = std::move(flag_set);
    });
}

// The tests call this before the code under test, so that code reads the new mode.
void set_flag_mode(AppState& state, config::FlagMode mode) {
    state.settings->update([&](config::Settings& s) { s.roblox.flag_mode = mode; });
}

// The on-disk copy of the ownership ledger, kept in the config folder and compared with the
// in-memory ledger.
std::filesystem::path ledger_file(const StateFixture& f) { return f.folders().config / "applied.json"; }

TEST(ReapplyAfterRobloxUpdate, WritesTheActiveFlagsIntoTheNewFolderSavesTheLedgerAndRedetects) {
    StateFixture f;
    core::init_logging(f.dir / "logs", core::LogLevel::Info);
    f.add_roblox_version("version-0123456789abcdef");
    f.redetect();
    // The untidy values show that the write normalises rather than copies: " true " comes out as
    // "True" and "04" as "4" in the expected file below.
    set_active_flags(*f.state, {{"FFlagDebugSkyGray", " true "}, {"FIntDebugForceMSAASamples", "04"}});

    // The new folder is added after the first detection, and exactly one detection event is
    // expected afterwards: the one the reapply raises.
    const auto folder = f.add_roblox_version(kNewVersion);
    reapply_after_roblox_update(*f.state, folder);

    const auto file = flags::client_app_settings_path(folder);
    EXPECT_EQ(testing::read_text(file),
              "{\n  \"FFlagDebugSkyGray\": \"True\",\n  \"FIntDebugForceMSAASamples\": \"4\"\n}\n");
    {
        // The in-memory ledger is read under ownership.mutex, the lock the code under test holds
        // when it changes the ledger.
        std::lock_guard lock(f.state->ownership.mutex);
        // Ownership is checked against the file's current contents, not just its path.
        EXPECT_TRUE(flags::ledger_owns_file(f.state->ownership.ledger, file, testing::read_text(file)));
    }
    // The saved applied.json must read back as exactly the in-memory ledger.
    EXPECT_EQ(flags::read_ownership_ledger(ledger_file(f)).value(), f.state->ownership.ledger);
    auto detections = f.events.named("roblox://detection");
    ASSERT_EQ(detections.size(), 1u);
    EXPECT_NE(detections[0].payload.find(std::string(kNewVersion)), std::string::npos);
    bool marked = false;
    // Redetection must mark the new install as having a flags file; any install with the new hash
    // and that mark passes.
    for (const auto& install : f.state->detection.get().installs)
        marked = marked || (install.version_hash == kNewVersion && install.has_flags_file);
    EXPECT_TRUE(marked);
    auto logs = core::tail_logs(10);
    ASSERT_FALSE(logs.empty());
    // The message carries the flag count (2) and the outcome; the second call below reports
    // "(Unchanged)" and leaves the file's bytes as they were.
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
    // Each case builds its own fixture, so nothing carries over. "maybe" is not accepted as the
    // FFlag's value, so that set counts as invalid.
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
        // These four checks show that none of the side effects happens: no flags file, no ledger
        // save, no event and no ledger entry.
        EXPECT_FALSE(std::filesystem::exists(flags::client_app_settings_path(folder))) << c.name;
        EXPECT_FALSE(std::filesystem::exists(ledger_file(f))) << c.name;
        EXPECT_TRUE(f.events.events().empty()) << c.name;
        EXPECT_TRUE(f.state->ownership.ledger.files.empty()) << c.name;
    }
}

TEST(ReapplyAfterRobloxUpdate, AFailedWriteStillSavesTheLedgerAndRedetects) {
    StateFixture f;
    core::init_logging(f.dir / "logs", core::LogLevel::Info);
    set_active_flags(*f.state, {{"FFlagDebugSkyGray", "True"}});
    const auto folder = f.add_roblox_version(kNewVersion);
    testing::FileFaults faults;
    // While faults lives, writes to ClientAppSettings.json fail with a full-storage error; writes
    // to applied.json are not affected.
    faults.fail(util::FileOp::Write, "ClientAppSettings.json", util::IoKind::StorageFull);
    reapply_after_roblox_update(*f.state, folder);
    // The failed write is only logged as a warning, and the ledger save and the redetection still
    // follow it.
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
    // An empty ledger saves as exactly this text, with no trailing newline, unlike the flags file.
    EXPECT_EQ(testing::read_text(ledger_file(f)), "{\n  \"files\": {}\n}");

    {
        std::lock_guard lock(f.state->ownership.mutex);
        // An entry is added straight into the in-memory ledger, under its mutex, so the second
        // save has different content to write.
        flags::record_owned_file(f.state->ownership.ledger, f.dir / "x/ClientAppSettings.json", "{}", 0,
                                 f.clock->now());
    }
    testing::FileFaults faults;
    // Only the rename is failed, and the old file keeps its empty content, so the save puts
    // applied.json in place by renaming a new file over it.
    faults.fail(util::FileOp::Rename, "applied.json", util::IoKind::StorageFull);
    save_ownership_ledger(*f.state);
    EXPECT_EQ(testing::read_text(ledger_file(f)), "{\n  \"files\": {}\n}");
    // The in-memory entry survives the failed save; the only trace is one WARN line.
    EXPECT_EQ(f.state->ownership.ledger.files.size(), 1u);
    auto logs = core::tail_logs(1);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].msg.starts_with("Couldn't save the ownership ledger: ")) << logs[0].msg;
    EXPECT_EQ(logs[0].level, "WARN");
}

}  // namespace
}  // namespace corvyn::app

namespace corvyn::app {
namespace {

// Each keeper start logs this line once, so the count of matches among the last 200 entries is the
// number of starts, and each match's area is kept.
std::vector<std::string> keeper_lines() {
    std::vector<std::string> out;
    for (const auto& entry : core::tail_logs(200))
        if (entry.msg == "Watching for Roblox updates to keep flags applied") out.push_back(entry.area);
    return out;
}

// A version folder that appears whole, player included, as one rename into Versions.
std::filesystem::path arrive(const testing::StateFixture& f, std::string_view name) {
    // The folder is filled outside Versions and then moved in with one rename, so the watcher
    // never sees it without its player executable.
    const auto staged = f.dir / "staging" / name;
    testing::write_text(staged / "RobloxPlayerBeta.exe", "");
    const auto folder = f.roblox_folder() / "Versions" / name;
    std::filesystem::rename(staged, folder);
    return folder;
}

// Waits (advancing the manual clock, which the keeper's waits run on) until `done` holds.
bool wait_for(testing::StateFixture& f, const std::function<bool()>& done) {
    // Real time caps the loop at 30 s. Each round advances the manual clock 250 ms and sleeps 10
    // ms so the keeper thread can run; 30 s gives at most about 3000 rounds, roughly 750 s of
    // manual time.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // a hang guard only
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        f.clock->advance(std::chrono::milliseconds(250));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(FlagsKeeper, FollowsTheFlagModeAndWritesFlagsIntoNewVersionFolders) {
    testing::StateFixture f;
    core::init_logging(f.dir / "logs", core::LogLevel::Info);
    set_active_flags(*f.state, {{"FFlagDebugSkyGray", "True"}});

    // Not keepApplied: nothing starts.
    start_flags_keeper(*f.state);
    // The fixture's default mode is not KeepApplied, so no keeper is created.
    EXPECT_FALSE(f.state->flags_keeper);

    set_flag_mode(*f.state, config::FlagMode::KeepApplied);
    start_flags_keeper(*f.state);
    start_flags_keeper(*f.state);  // already running: untouched, nothing logged
    EXPECT_TRUE(f.state->flags_keeper);
    // Two starts log one line, in area "state", which proves the second start left the running
    // keeper alone.
    EXPECT_EQ(keeper_lines(), std::vector<std::string>{"state"});
    // Starting the keeper creates the Versions folder, so arrivals have somewhere to land.
    EXPECT_TRUE(std::filesystem::is_directory(f.roblox_folder() / "Versions"));

    // Both folders arrive, but only kNewVersion may get a flags file; the wait below is for at
    // least two detection events.
    const auto ignored = arrive(f, "Version-123");
    const auto folder = arrive(f, kNewVersion);
    const auto file = flags::client_app_settings_path(folder);
    ASSERT_TRUE(wait_for(f, [&] { return f.events.named("roblox://detection").size() >= 2; }));
    EXPECT_EQ(testing::read_text(file), "{\n  \"FFlagDebugSkyGray\": \"True\"\n}\n");
    EXPECT_NE(testing::read_text(ledger_file(f)).find(kNewVersion), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(flags::client_app_settings_path(ignored)));

    // Another mode stops it without a word; keepApplied again starts a new one.
    set_flag_mode(*f.state, config::FlagMode::ApplyOnLaunch);
    start_flags_keeper(*f.state);
    EXPECT_FALSE(f.state->flags_keeper);
    EXPECT_EQ(keeper_lines().size(), 1u);
    set_flag_mode(*f.state, config::FlagMode::KeepApplied);
    start_flags_keeper(*f.state);
    EXPECT_TRUE(f.state->flags_keeper);
    // A fresh start logs again, so the count rises to two.
    EXPECT_EQ(keeper_lines().size(), 2u);
}

}  // namespace
}  // namespace corvyn::app
