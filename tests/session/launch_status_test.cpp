#include "session/launch_status.h"

#include <gtest/gtest.h>

#include "config/settings_load.h"
#include "support/file_faults.h"
#include "support/manual_clock.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace corvyn::session {
namespace {

using testing::RecordingEventSink;

// 4294967295 is the largest uint32_t, so the running case shows the pid is written as an unsigned
// number without wrapping. In the failed case, empty why and fix come out as empty strings but
// unset details as null, and the actions list holds openLogs after the retry that was added.
TEST(LaunchStatusTest, JsonFormOfEveryState) {
    EXPECT_EQ(launch_status_json(LaunchStatus::idle()), R"({"state":"idle"})");
    EXPECT_EQ(launch_status_json(LaunchStatus::preparing("Checking Roblox")),
              R"({"state":"preparing","step":"Checking Roblox"})");
    EXPECT_EQ(launch_status_json(LaunchStatus::starting()), R"({"state":"starting"})");
    EXPECT_EQ(launch_status_json(LaunchStatus::updating()), R"({"state":"updating"})");
    EXPECT_EQ(launch_status_json(LaunchStatus::running(4294967295u)),
              R"({"state":"running","pid":4294967295})");
    core::Problem p = core::problem_set_what(core::problem_new("launch.busy", "Busy"), "w");
    p = core::problem_add_action(p, core::ProblemAction::retry());
    EXPECT_EQ(launch_status_json(LaunchStatus::failed(p)),
              R"({"state":"failed","problem":{"code":"launch.busy","title":"Busy","what":"w",)"
              R"("why":"","fix":"","details":null,"actions":[{"kind":"retry"},{"kind":"openLogs"}]}})");
}

// Running and failed count as not busy alongside idle, which is what lets try_begin in the later
// test start a new launch from them.
TEST(LaunchStatusTest, OnlyPreparingStartingAndUpdatingAreBusy) {
    EXPECT_FALSE(LaunchStatus::idle().is_busy());
    EXPECT_TRUE(LaunchStatus::preparing("x").is_busy());
    EXPECT_TRUE(LaunchStatus::starting().is_busy());
    EXPECT_TRUE(LaunchStatus::updating().is_busy());
    EXPECT_FALSE(LaunchStatus::running(1).is_busy());
    EXPECT_FALSE(LaunchStatus::failed(core::problem_new("c", "t")).is_busy());
}

// A fresh slot starts idle without emitting; set_step sets preparing with that step, and each
// change emits exactly one event whose payload is the state's JSON.
TEST(LaunchStatusTest, SlotReplacesAndEmitsEachChange) {
    RecordingEventSink sink;
    LaunchStatusSlot slot;
    EXPECT_EQ(slot.get(), LaunchStatus::idle());
    slot.set_step(sink, "Applying Fast Flags");
    slot.set(sink, LaunchStatus::running(42));
    EXPECT_EQ(slot.get(), LaunchStatus::running(42));
    auto events = sink.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "launch://status");
    EXPECT_EQ(events[0].payload, R"({"state":"preparing","step":"Applying Fast Flags"})");
    EXPECT_EQ(events[1].payload, R"({"state":"running","pid":42})");
}

// try_begin moves to preparing with the given step only when the current state is not busy; a
// refusal must leave both the state and the event count untouched, checked by comparing the sink's
// size before and after each refused call.
TEST(LaunchStatusTest, BeginRefusesWhileBusyAndAcceptsAfterRunningOrFailed) {
    RecordingEventSink sink;
    LaunchStatusSlot slot;
    EXPECT_TRUE(slot.try_begin(sink, "Checking Roblox"));
    for (auto busy : {LaunchStatus::preparing("Applying Fast Flags"), LaunchStatus::starting(),
                      LaunchStatus::updating()}) {
        // Each busy state is set directly so the refusal is checked against all three.
        slot.set(sink, busy);
        size_t before = sink.events().size();
        EXPECT_FALSE(slot.try_begin(sink, "Quitting Roblox"));
        EXPECT_EQ(slot.get(), busy);
        EXPECT_EQ(sink.events().size(), before);
    }
    slot.set(sink, LaunchStatus::running(7));
    EXPECT_TRUE(slot.try_begin(sink, "Quitting Roblox"));
    EXPECT_EQ(slot.get(), LaunchStatus::preparing("Quitting Roblox"));
    slot.set(sink, LaunchStatus::failed(core::problem_new("c", "t")));
    EXPECT_TRUE(slot.try_begin(sink, "Checking Roblox"));
    EXPECT_EQ(sink.events().back().payload, R"({"state":"preparing","step":"Checking Roblox"})");
}

// dismiss_failed returns false and changes nothing unless the slot holds failed; from failed it
// goes to idle and emits exactly one event.
TEST(LaunchStatusTest, DismissTurnsOnlyFailedIntoIdle) {
    RecordingEventSink sink;
    LaunchStatusSlot slot;
    slot.set(sink, LaunchStatus::running(9));
    EXPECT_FALSE(slot.dismiss_failed(sink));
    EXPECT_EQ(slot.get(), LaunchStatus::running(9));
    slot.set(sink, LaunchStatus::failed(core::problem_new("c", "t")));
    size_t before = sink.events().size();
    EXPECT_TRUE(slot.dismiss_failed(sink));
    EXPECT_EQ(slot.get(), LaunchStatus::idle());
    ASSERT_EQ(sink.events().size(), before + 1);
    EXPECT_EQ(sink.events().back().payload, R"({"state":"idle"})");
}

TEST(LaunchStatusTest, RecordLastLaunchStoresSavesAndAnnounces) {
    testing::TempDir dir;
    testing::ManualClock clock(util::parse_rfc3339("2024-05-01T10:00:00Z").value());
    RecordingEventSink sink;
    config::SettingsStore settings(dir.path());
    settings.set_event_sink(&sink);
    profiles::LockedProfiles profiles(profiles::default_profile_store(clock));
    // The active profile is changed so the record has to take its name from whichever profile is
    // active.
    profiles.modify([](profiles::ProfileStore& s) { s.active = "competitive"; });
    const std::string active_name =
        profiles.read([](const profiles::ProfileStore& s) { return profiles::active_profile(s).name; });

    // An experience target is recorded by its place id alone, as Experience 1818, and the outcome
    // constant is stored as the text started.
    record_last_launch(settings, profiles, clock,
                       roblox::ExperienceTarget{1818, "1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d", {}, {}},
                       kOutcomeStarted, "0.650.0.6500123");
    config::LastLaunch expected{clock.now(), "0.650.0.6500123", active_name, "Experience 1818",
                                "started"};
    EXPECT_EQ(settings.snapshot().last_launch, expected);
    // Reloading from the file proves the record was written, not only kept in memory.
    auto on_disk = config::load_settings(settings.file_path());
    EXPECT_EQ(on_disk.settings.last_launch, expected);
    ASSERT_EQ(sink.named("settings://changed").size(), 1u);

    // A failed save keeps the record in memory and still announces it.
    testing::FileFaults faults;
    // Only writes to settings.json fail, with the storage-full kind; hits() above zero below
    // proves the save was attempted and reached the fault.
    faults.fail(util::FileOp::Write, "settings.json", util::IoKind::StorageFull);
    record_last_launch(settings, profiles, clock, roblox::AppTarget{}, kOutcomeFailed, std::nullopt);
    // A missing version is stored as nullopt and the app target is recorded as Roblox app.
    EXPECT_EQ(settings.snapshot().last_launch,
              (config::LastLaunch{clock.now(), std::nullopt, active_name, "Roblox app", "failed"}));
    EXPECT_GT(faults.hits(), 0);
    EXPECT_EQ(sink.named("settings://changed").size(), 2u);
}

// Each target kind has a fixed text; only the experience text carries a value, its place id, and
// its other fields are ignored.
TEST(LaunchStatusTest, LastLaunchTargetTexts) {
    EXPECT_EQ(last_launch_target_text(roblox::AppTarget{}), "Roblox app");
    EXPECT_EQ(last_launch_target_text(roblox::ShareLinkTarget{"https://ro.blox.com/x"}),
              "Share link");
    EXPECT_EQ(last_launch_target_text(roblox::ExperienceTarget{42, {}, "7", "d"}), "Experience 42");
}

// Roblox/logs is appended to the folder passed in.
TEST(LaunchStatusTest, RobloxLogsFolderIsUnderLocalAppData) {
    EXPECT_EQ(roblox_logs_folder("/home/u/.local/share"),
              std::filesystem::path("/home/u/.local/share/Roblox/logs"));
}

// The details in parentheses are added only when details is set and not empty, so an unset and an
// empty details give the same text.
TEST(LaunchStatusTest, ProblemLogTextLeavesOutEmptyDetails) {
    core::Problem p = core::problem_set_what(core::problem_new("roblox.wont_close", "Roblox didn't close"), "w");
    EXPECT_EQ(core::problem_log_text(p), "[roblox.wont_close] Roblox didn't close: w");
    p.details = "";
    EXPECT_EQ(core::problem_log_text(p), "[roblox.wont_close] Roblox didn't close: w");
    p.details = "access denied";
    EXPECT_EQ(core::problem_log_text(p), "[roblox.wont_close] Roblox didn't close: w (access denied)");
}

}  // namespace
}  // namespace corvyn::session
