/*
 * Tests the stages of a launch run: choosing a profile for the game, writing Fast Flags,
 * reapplying customisations, and the versions watcher thread. It also covers the frame-rate cap,
 * server picking and the last-launch record. Each test builds a FakeProcessLaunch, edits settings
 * or a profile, and launches through launch(). It then reads the start request, the files in the
 * version folder, the notices and the status events. steps() and failed_code() reduce the status
 * stream to the preparing step names and the problem code.
 */
#include "session/launch_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "flags/apply.h"
#include "platform/os_error.h"
#include "session/launch_status.h"
#include "support/launch_fixture.h"

namespace corvyn::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeProcessLaunch;

// The lowercase form of the job id that expected links must carry.
const std::string kJob = "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";

void edit_settings(FakeProcessLaunch& l, const std::function<void(config::Settings&)>& change) {
    l.f.state->settings->update(change);
}

profiles::Profile edit_profile(FakeProcessLaunch& l, std::string_view id,
                               const std::function<void(profiles::Profile&)>& change) {
    // The change is made inside modify, and the edited profile is returned so tests can compare
    // against it.
    return l.f.state->profiles.modify([&](profiles::ProfileStore& store) {
        profiles::Profile* p = profiles::find_profile(store.profiles, id);
        change(*p);
        return *p;
    });
}

// Launches and waits until the player is started or the launch has ended.
void launch(FakeProcessLaunch& l, std::string_view args) {
    ASSERT_TRUE(l.f.call("roblox_launch", args).ok);
    // Waiting for either outcome lets failing launches return instead of waiting for a start that
    // never comes.
    ASSERT_TRUE(testing::LaunchFixture::wait_until(
        [&] { return !l.processes->started().empty() || !l.f.state->launch.get().is_busy(); }));
}

std::vector<std::string> steps(const testing::LaunchFixture& f) {
    std::vector<std::string> out;
    for (const auto& status : f.statuses())
        if (status["state"] == "preparing") out.push_back(status["step"]);
    return out;
}

std::string failed_code(const testing::LaunchFixture& f) {
    auto status = f.state->launch.get();
    // Returns an empty string when the status has no problem.
    return status.problem ? status.problem->code : "";
}

// Mapping place:1818 to potato gives High priority, writes potato's flag bytes and adds one
// notice.
TEST(LaunchRun, AGameWithItsOwnProfileLaunchesWithThatProfile) {
    FakeProcessLaunch l;
    auto potato = edit_profile(l, "potato", [](profiles::Profile& p) { p.priority = profiles::ProcessPriority::High; });
    edit_settings(l, [](config::Settings& s) { s.games.profiles = {{"place:1818", "potato"}}; });
    launch(l, R"({"input":"1818"})");
    EXPECT_EQ(l.start_request().priority, platform::PriorityClass::High);
    EXPECT_EQ(testing::read_text(flags::client_app_settings_path(l.version_folder)),
              flags::flags_file_bytes(potato.flags));
    EXPECT_EQ(l.f.state->notices.take(),
              std::vector<std::string>{"Using the Potato profile, which you set for this game."});
}

TEST(LaunchRun, AGameProfileThatIsGoneOrActiveSaysNothing) {
    // Covers an id with no profile and the profile already in use: both give Normal priority and
    // no notice.
    for (std::string id : {"p-gone", "balanced"}) {
        FakeProcessLaunch l;
        edit_settings(l, [&](config::Settings& s) { s.games.profiles = {{"place:1818", id}}; });
        launch(l, R"({"input":"1818"})");
        EXPECT_EQ(l.start_request().priority, platform::PriorityClass::Normal);
        EXPECT_TRUE(l.f.state->notices.take().empty());
    }
}

// An invalid flag name fails with flags.invalid before the flags file exists or a player starts,
// so the steps stop at Applying Fast Flags.
TEST(LaunchRun, AProfileWithAnInvalidFlagFailsBeforeWritingAnything) {
    FakeProcessLaunch l;
    edit_profile(l, "balanced", [](profiles::Profile& p) { p.flags = {{"Not a flag!", "1"}}; });
    launch(l, "{}");
    EXPECT_EQ(failed_code(l.f), "flags.invalid");
    auto problem = *l.f.state->launch.get().problem;
    EXPECT_EQ(problem.what, "“Balanced” can't be applied as it is.");
    EXPECT_TRUE(problem.why.starts_with("Not a flag!: ")) << problem.why;
    EXPECT_FALSE(fs::exists(flags::client_app_settings_path(l.version_folder)));
    EXPECT_TRUE(l.processes->started().empty());
    EXPECT_EQ(steps(l.f), (std::vector<std::string>{"Checking Roblox", "Applying Fast Flags"}));
}

TEST(LaunchRun, FlagsOffWritesNoFlagsButStillReappliesCustomisations) {
    FakeProcessLaunch l;
    // With flags Off, no file is written and no flags step is shown, but the version folder is
    // still reapplied.
    edit_settings(l, [](config::Settings& s) { s.roblox.flag_mode = config::FlagMode::Off; });
    launch(l, "{}");
    EXPECT_FALSE(fs::exists(flags::client_app_settings_path(l.version_folder)));
    EXPECT_EQ(l.neighbours->reapplied(), std::vector<fs::path>{l.version_folder});
    const auto shown = steps(l.f);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Applying Fast Flags"), 0);
    // Nothing to keep written: no versions watcher beside the launch thread.
    EXPECT_EQ(l.f.state->threads.running(), 1u);
}

TEST(LaunchRun, TheLaunchWatchesForUpdatesUnlessTheFlagsKeeperDoes) {
    struct Case {
        config::FlagMode mode;
        bool watcher_refused;  // its thread can't be started: the launch goes on without it
        size_t threads;
    };
    // ApplyOnLaunch runs the versions watcher beside the launch thread (2 threads). KeepApplied
    // leaves the watching to the flags keeper (1). A refused watcher still lets the player start,
    // with 1 thread.
    for (const auto& c : {Case{config::FlagMode::ApplyOnLaunch, false, 2}, Case{config::FlagMode::KeepApplied, false, 1},
                          Case{config::FlagMode::ApplyOnLaunch, true, 1}}) {
        FakeProcessLaunch l;
        edit_settings(l, [&](config::Settings& s) { s.roblox.flag_mode = c.mode; });
        if (c.watcher_refused)
            l.f.state->threads.set_spawn_gate([](std::string_view name) -> std::optional<util::IoError> {
                if (name == "corvyn-versions") return platform::io_error_from_errno(EAGAIN);
                return std::nullopt;
            });
        launch(l, "{}");
        ASSERT_EQ(l.processes->started().size(), 1u);
        EXPECT_EQ(l.f.state->threads.running(), c.threads);
    }
}

TEST(LaunchRun, TheLaunchsWatcherWritesTheFlagsIntoAVersionFolderRobloxCreates) {
    FakeProcessLaunch l;
    launch(l, "{}");
    ASSERT_EQ(l.processes->started().size(), 1u);
    const flags::FlagMap active = l.f.state->profiles.read(
        [](const profiles::ProfileStore& store) { return profiles::active_profile(store).flags; });
    ASSERT_FALSE(active.empty());
    // Roblox updating itself while the launch waits for the player.
    const fs::path updated = l.f.roblox.versions_folder() / "version-fedcba9876543210";
    // A new version folder appears after the start; the watcher must write the active profile's
    // flags into it.
    fs::create_directory(updated);
    const fs::path file = flags::client_app_settings_path(updated);
    EXPECT_TRUE(testing::LaunchFixture::wait_until([&] { return fs::exists(file); }));
    EXPECT_EQ(testing::read_text(file), flags::flags_file_bytes(active));
}

TEST(LaunchRun, CustomisationTroubleBecomesAtMostFourNotices) {
    FakeProcessLaunch l;
    // Two missing files produce one summary notice, and of the four messages only three follow it,
    // for four notices in all.
    l.neighbours->set_report(CustomisationReport{2, {"one", "two", "three", "four"}});
    launch(l, "{}");
    EXPECT_EQ(l.f.state->notices.take(),
              (std::vector<std::string>{
                  "This Roblox version doesn't have 2 file(s) a customisation replaces, so they were "
                  "skipped. Roblox may have moved them.",
                  "one", "two", "three"}));
}

// The first launch writes 120 and stores the 60 it found as the original.
TEST(LaunchRun, TheFrameRateCapIsSetAndTheFirstOriginalKept) {
    FakeProcessLaunch l;
    const fs::path gbs = l.f.roblox.local_app_data() / "Roblox" / "GlobalBasicSettings_13.xml";
    testing::write_text(gbs, "<roblox><Item><Properties><int name=\"FramerateCap\">60</int></Properties></Item></roblox>");
    edit_profile(l, "balanced", [](profiles::Profile& p) { p.fps_cap = profiles::FpsCap::fixed(120); });
    launch(l, "{}");
    EXPECT_NE(testing::read_text(gbs).find(">120<"), std::string::npos);
    EXPECT_EQ(l.f.state->settings->snapshot().original_fps_cap, std::optional<int32_t>(60));
    EXPECT_EQ(steps(l.f), (std::vector<std::string>{"Checking Roblox", "Applying Fast Flags",
                                                    "Setting the frame-rate limit"}));

    // An original already saved (75) is kept even though the file now says 120.
    FakeProcessLaunch again;
    testing::write_text(again.f.roblox.local_app_data() / "Roblox" / "GlobalBasicSettings_13.xml",
                        "<roblox><int name=\"FramerateCap\">120</int></roblox>");
    edit_settings(again, [](config::Settings& s) { s.original_fps_cap = 75; });
    edit_profile(again, "balanced", [](profiles::Profile& p) { p.fps_cap = profiles::FpsCap::unlimited(); });
    launch(again, "{}");
    EXPECT_EQ(again.f.state->settings->snapshot().original_fps_cap, std::optional<int32_t>(75));
}

TEST(LaunchRun, ALockedOrMissingSettingsFileNeverStopsTheLaunch) {
    FakeProcessLaunch locked;
    const fs::path gbs = locked.f.roblox.local_app_data() / "Roblox" / "GlobalBasicSettings_13.xml";
    testing::write_text(gbs, "<roblox><int name=\"FramerateCap\">60</int></roblox>");
    // A read-only file still lets the player start, with a single read-only notice.
    fs::permissions(gbs, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    edit_profile(locked, "balanced", [](profiles::Profile& p) { p.fps_cap = profiles::FpsCap::fixed(120); });
    launch(locked, "{}");
    EXPECT_EQ(locked.processes->started().size(), 1u);
    EXPECT_EQ(locked.f.state->notices.take(), std::vector<std::string>{read_only_fps_notice()});

    // With no settings file there is no notice and no original is recorded.
    FakeProcessLaunch missing;
    edit_profile(missing, "balanced", [](profiles::Profile& p) { p.fps_cap = profiles::FpsCap::fixed(120); });
    launch(missing, "{}");
    EXPECT_EQ(missing.processes->started().size(), 1u);
    EXPECT_TRUE(missing.f.state->notices.take().empty());
    EXPECT_FALSE(missing.f.state->settings->snapshot().original_fps_cap);
}

// Only the city, server id and fell_back vary; country, 23 ms, 10 players and capacity 50 are
// fixed.
ServerPick pick_in(std::string city, std::string server_id, bool fell_back = false) {
    ServerPick pick;
    pick.server_id = std::move(server_id);
    pick.city = std::move(city);
    pick.country_code = "US";
    pick.ping_ms = 23;
    pick.players = 10;
    pick.capacity = 50;
    pick.fell_back = fell_back;
    return pick;
}

TEST(LaunchRun, APickedServerIsJoinedByItsCanonicalId) {
    struct Case {
        config::ServerPickMode mode;
        tl::expected<ServerPick, std::string> answer;
        std::string step;
        std::string argument;
        std::string notice;
    };
    const std::string upper = "0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0";
    // Cases: an uppercase id is joined in lowercase form; a fallback names both the region and the
    // picked city; an id carrying "&linkCode=1" is refused and only the place is joined; a search
    // error's text goes into the notice.
    const Case cases[] = {
        {config::ServerPickMode::LowestPing, pick_in("Ashburn", upper), "Finding the lowest-ping server",
         "roblox://placeId=1818&gameInstanceId=" + kJob, "Joining a server in Ashburn (about 23 ms)."},
        {config::ServerPickMode::Region, pick_in("Dallas", kJob, true), "Finding a server in Europe West",
         "roblox://placeId=1818&gameInstanceId=" + kJob,
         "No servers in Europe West right now, so Corvyn picked the lowest-ping one: Dallas (about 23 ms)."},
        // Nothing from the web adds parts to the link.
        {config::ServerPickMode::LowestPing, pick_in("Ashburn", kJob + "&linkCode=1"), "Finding the lowest-ping server",
         "roblox://placeId=1818",
         "Corvyn couldn't pick a server (the picked server's id isn't valid), so Roblox chose one as usual."},
        {config::ServerPickMode::LowestPing, tl::unexpected(std::string("no servers")), "Finding the lowest-ping server",
         "roblox://placeId=1818", "Corvyn couldn't pick a server (no servers), so Roblox chose one as usual."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        FakeProcessLaunch l;
        edit_settings(l, [&](config::Settings& s) {
            s.servers.pick = c.mode;
            // "eu-west" is what appears as Europe West in the step and notice texts.
            s.servers.region = "eu-west";
        });
        l.neighbours->set_server_answer(c.answer);
        launch(l, R"({"input":"1818"})");
        // The last preparing step names the search that was made.
        EXPECT_EQ(steps(l.f).back(), c.step);
        EXPECT_EQ(l.start_request().arguments, std::vector<std::string>{c.argument});
        EXPECT_EQ(l.f.state->notices.take(), std::vector<std::string>{c.notice});
    }
}

TEST(LaunchRun, AGameThatNamesItsServerIsNeverGivenAnother) {
    for (const std::string& input : std::vector<std::string>{"roblox://placeId=1818&gameInstanceId=" + kJob,
                                                               "roblox://placeId=1818&linkCode=42", ""}) {
        FakeProcessLaunch l;
        edit_settings(l, [](config::Settings& s) { s.servers.pick = config::ServerPickMode::LowestPing; });
        l.neighbours->set_server_answer(pick_in("Ashburn", kJob));
        // dump() escapes the input into valid JSON arguments.
        launch(l, json{{"input", input}}.dump());
        EXPECT_EQ(l.neighbours->server_searches.load(), 0);
        EXPECT_EQ(l.processes->started().size(), 1u);
    }
}

TEST(LaunchRun, AFolderChosenInSettingsThatHoldsNoRobloxIsReported) {
    FakeProcessLaunch l;
    const fs::path chosen = l.f.dir / "empty-roblox";
    fs::create_directories(chosen);
    edit_settings(l, [&](config::Settings& s) { s.roblox.install_dir = chosen; });
    launch(l, "{}");
    // A chosen folder without Roblox fails with roblox.custom_folder, and its first action opens
    // the roblox settings.
    EXPECT_EQ(failed_code(l.f), "roblox.custom_folder");
    auto problem = *l.f.state->launch.get().problem;
    EXPECT_FALSE(problem.what.empty());
    EXPECT_EQ(problem.actions.front(), core::ProblemAction::open_settings("roblox"));
}

TEST(LaunchRun, AfterAPickedServerTheLastLaunchStillNamesThePlace) {
    FakeProcessLaunch l;
    edit_settings(l, [](config::Settings& s) {
        s.servers.pick = config::ServerPickMode::LowestPing;
        s.roblox.verify_after_launch = false;
    });
    l.neighbours->set_server_answer(pick_in("Ashburn", kJob));
    ASSERT_TRUE(l.f.call("roblox_launch", R"({"input":"1818"})").ok);
    // At most one thread may remain (the watcher). The drive stops once the launch is idle and
    // last_launch is written.
    ASSERT_TRUE(l.drive([&] { return l.f.state->threads.running() <= 1 && !l.f.state->launch.get().is_busy() &&
                                     l.f.state->settings->snapshot().last_launch.has_value(); }));
    auto last = l.f.state->settings->snapshot().last_launch;
    // The target names the place, not the picked server.
    EXPECT_EQ(last->target, "Experience 1818");
    EXPECT_EQ(last->outcome, "started");
    EXPECT_FALSE(last->roblox_version);
    const uint32_t pid = l.f.state->launch.get().pid;
    // Neighbour reconciliation sees exactly the started pid, once.
    EXPECT_EQ(l.neighbours->reconciled(), std::vector<std::vector<uint32_t>>{{pid}});
    EXPECT_EQ(l.neighbours->presence_updates.load(), 1);
    EXPECT_EQ(l.neighbours->tray_rebuilds.load(), 1);
    EXPECT_TRUE(l.f.state->roblox_running.load());
}

}  // namespace
}  // namespace corvyn::session
