/*
 * Drives the launch commands end to end through a LaunchFixture, whose FakeRoblox installs player
 * versions, records each run and can be told how the player behaves. A roblox_launch call answers
 * at once and hands the work to a launch thread. Tests then wait for the launch to end and for the
 * background threads before they check the status sequence, the recorded run, the files written
 * and the stored settings. Parse-target and shader-preset answers are compared as exact JSON.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "flags/apply.h"
#include "flags/ledger.h"
#include "platform/os_error.h"
#include "profiles/profile.h"
#include "session/launch_status.h"
#include "session/verification.h"
#include "support/launch_fixture.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace corvyn::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::LaunchFixture;

// Sets the two lowest mask bits; the recorded run must report exactly this value as the player's
// affinity.
constexpr uint64_t kAffinity = 0b11;

// Parsing with exceptions turned off gives a discarded value for a missing or broken file, so the
// comparisons that follow fail instead of the test throwing.
json read_json(const fs::path& path) {
    std::ifstream in(path);
    return json::parse(in, nullptr, false);
}

// Uses the built-in Quality profile (four catalog flags) with a priority and an affinity.
profiles::Profile use_quality_profile(app::AppState& state) {
    // The store's modify call hands back whatever the lambda returns, here the edited Quality
    // profile, so tests compare against the same values the launch reads.
    return state.profiles.modify([](profiles::ProfileStore& store) {
        store.active = "quality";
        // The dereference below relies on the built-in Quality profile being in the store.
        profiles::Profile* quality = profiles::find_profile(store.profiles, "quality");
        quality->priority = profiles::ProcessPriority::AboveNormal;
        quality->affinity = kAffinity;
        return *quality;
    });
}

std::string problem_code(const std::string& reply) { return json::parse(reply)["code"].get<std::string>(); }

// Gives an empty string when the status carries no problem, so a comparison with an expected code
// fails readably instead of crashing.
std::string failed_code(const session::LaunchStatus& status) {
    return status.problem ? status.problem->code : "";
}

// Each test gets a fresh LaunchFixture, so installs, statuses and settings never carry over
// between tests.
class LaunchCommandsTest : public ::testing::Test {
protected:
    // Launches and waits for the launch thread to finish (running, with the flag check done).
    void launch_and_finish(std::string_view args = R"({"input":"1818"})") {
        // The command only queues the launch: a successful reply is the literal null, and the real
        // outcome arrives later as statuses.
        auto answer = f.call("roblox_launch", args);
        // A fatal assertion here returns only from this helper; the calling test then carries on
        // with its own checks.
        ASSERT_TRUE(answer.ok) << answer.json;
        EXPECT_EQ(answer.json, "null");
        // Waiting for the launch first and the background threads second means the verification
        // report and the last-launch record exist before the test reads them.
        ASSERT_TRUE(f.wait_for_launch_end());
        ASSERT_TRUE(f.wait_for_threads());
    }

    LaunchFixture f;
};

// The deny and ignore options make the installed player refuse one Quality flag and never read
// another, so the report shows one verdict of each kind.
TEST_F(LaunchCommandsTest, AGameLinkLaunchesThePlayerAndReportsTheFlags) {
    const auto profile = use_quality_profile(*f.state);
    ASSERT_EQ(profile.flags.size(), 4u);
    const fs::path folder = f.roblox.install_player(
        "version-0123456789abcdef",
        {{"deny", {"DFIntTextureQualityOverride"}}, {"ignore", {"FIntDebugForceMSAASamples"}}});

    // A full game URL with a slug is reduced to its place ID before the player starts.
    launch_and_finish(R"({"input":"https://www.roblox.com/games/1818/Classic-Crossroads"})");

    // preparing ... -> starting -> running(pid)
    auto states = f.status_states();
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(f.statuses().front(), json::parse(R"({"state":"preparing","step":"Checking Roblox"})"));
    EXPECT_EQ(states[states.size() - 2], "starting");
    EXPECT_EQ(states.back(), "running");
    // Every state before the final starting and running pair must be preparing; writing i + 2 <
    // size keeps the unsigned index from wrapping.
    for (size_t i = 0; i + 2 < states.size(); ++i) EXPECT_EQ(states[i], "preparing");

    // The player got exactly the link, ran in its version folder with the profile's affinity.
    auto run = f.roblox.wait_for_run(folder / "RobloxPlayerBeta.exe");
    ASSERT_TRUE(run);
    EXPECT_EQ(f.statuses().back()["pid"], (*run)["pid"]);
    EXPECT_EQ((*run)["arguments"], json::array({"roblox://placeId=1818"}));
    // The recorded directory is compared with the canonical folder, so a symlink in the temporary
    // path doesn't break the match.
    EXPECT_EQ(fs::path((*run)["workingDir"].get<std::string>()), fs::canonical(folder));
    EXPECT_EQ((*run)["affinity"].get<uint64_t>(), kAffinity);
    // A negative nice value needs root rights, so the AboveNormal priority, seen here as nice -5,
    // is checked only when running as root.
    if (::geteuid() == 0) {
        EXPECT_EQ((*run)["nice"].get<int>(), -5);
    }

    // The flags file and the ledger that owns it.
    const fs::path flags_file = folder / "ClientSettings" / "ClientAppSettings.json";
    // All four profile flags are written, including the one the player denies and the one it never
    // reads.
    EXPECT_EQ(testing::read_text(flags_file), flags::flags_file_bytes(profile.flags));
    // The ledger lives in the config folder, and value() throws if it couldn't be read. The
    // written flags file must appear in it as exactly one owned entry.
    auto ledger = flags::read_ownership_ledger(f.state->folders.config / "applied.json").value();
    EXPECT_EQ(ledger.files.count(flags::ledger_key(flags_file)), 1u);

    // The verdicts: announced, stored and saved.
    auto verified = f.events_named(session::kLaunchVerifiedEvent);
    ASSERT_EQ(verified.size(), 1u);
    json report = json::parse(verified[0]);
    EXPECT_EQ(report["robloxVersion"], "0.650.0.6500123");
    // The two flags the player neither denied nor skipped count as accepted.
    EXPECT_EQ(report["accepted"], json::array({"DFFlagDisableDPIScale", "DFFlagTextureQualityOverrideEnabled"}));
    EXPECT_EQ(report["denied"], json::array({"DFIntTextureQualityOverride"}));
    EXPECT_EQ(report["notRead"], json::array({"FIntDebugForceMSAASamples"}));
    EXPECT_EQ(report["complete"], true);
    // The verification file in the cache folder keeps the same report, plus a verdict for each
    // flag.
    json stored = read_json(session::verification_file_path(f.state->folders.cache));
    EXPECT_EQ(stored["lastReport"], report);
    EXPECT_EQ(stored["flags"]["DFIntTextureQualityOverride"]["verdict"], "denied");
    EXPECT_EQ(stored["flags"]["FIntDebugForceMSAASamples"]["verdict"], "notRead");

    // The last launch, in memory and in settings.json.
    auto last = f.state->settings->snapshot().last_launch;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->outcome, "started");
    // A place launch is described as Experience followed by its place ID.
    EXPECT_EQ(last->target, "Experience 1818");
    EXPECT_EQ(last->profile, profile.name);
    EXPECT_EQ(last->roblox_version, "0.650.0.6500123");
    json saved = read_json(f.state->folders.config / "settings.json");
    EXPECT_EQ(saved["lastLaunch"]["outcome"], "started");
    EXPECT_EQ(f.state->roblox_running.load(), true);
    // The window stepped aside as general.afterLaunch (minimize) says.
    EXPECT_EQ(f.window_ops(), std::vector<std::string>{"minimize"});
    EXPECT_TRUE(f.state->stepped_aside.load());
}

// Covers three cases: the busy refusal, a second launch that fails inside the run, and dismissing
// the failed status.
TEST_F(LaunchCommandsTest, OneLaunchAtATimeAndNoSecondRobloxWhileOneRuns) {
    f.roblox.install_player();
    // An empty argument object launches the Roblox app itself rather than an experience.
    ASSERT_TRUE(f.call("roblox_launch", "{}").ok);
    // Still preparing or starting: the player counts as up only after 3 seconds.
    auto busy = f.call("roblox_launch", R"({"input":"1818"})");
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(problem_code(busy.json), "launch.busy");
    ASSERT_TRUE(f.wait_for_launch_end());
    ASSERT_EQ(f.state->launch.get().state, session::LaunchStatus::State::Running);
    ASSERT_TRUE(f.wait_for_threads());  // its flag check and last-launch record done
    // The app target starts the player without an argument.
    auto run = f.roblox.wait_for_run(f.roblox.versions_folder() / "version-0123456789abcdef" /
                                     "RobloxPlayerBeta.exe");
    ASSERT_TRUE(run);
    EXPECT_EQ((*run)["arguments"], json::array());

    // A running status accepts the request; the run then refuses the open Roblox.
    auto again = f.call("roblox_launch", R"({"input":"1818"})");
    // Unlike preparing or starting, a Running status lets the command queue a new launch.
    EXPECT_TRUE(again.ok) << again.json;
    ASSERT_TRUE(f.wait_for_launch_end());
    // The queued run then finds the first player still alive and ends failed with
    // roblox.already_running.
    EXPECT_EQ(failed_code(f.state->launch.get()), "roblox.already_running");
    ASSERT_TRUE(f.wait_for_threads());  // its failed status announced
    auto last = f.state->settings->snapshot().last_launch;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->outcome, "failed");
    EXPECT_EQ(last->target, "Experience 1818");
    // The failed launch records no Roblox version.
    EXPECT_FALSE(last->roblox_version);

    // Dismissing the failure returns to idle, once.
    const size_t events = f.statuses().size();
    EXPECT_EQ(f.call("roblox_dismiss_launch").json, "null");
    EXPECT_EQ(f.state->launch.get().state, session::LaunchStatus::State::Idle);
    EXPECT_EQ(f.call("roblox_dismiss_launch").json, "null");
    // Both dismissals reply null, but only the first one, leaving the failed state, emits a
    // status.
    ASSERT_EQ(f.statuses().size(), events + 1);
    EXPECT_EQ(f.statuses().back(), json::parse(R"({"state":"idle"})"));
}

// Shifting the clock 25 seconds makes the first player older than twenty seconds. Its shown window
// still marks it as open, so the new launch must fail and leave that player running.
TEST_F(LaunchCommandsTest, APlayerOlderThanTwentySecondsWithAWindowStillCountsAsOpen) {
    f.roblox.install_player();
    launch_and_finish();
    const uint32_t pid = f.state->launch.get().pid;
    f.windows->set_windows({testing::shown_window(1, pid)});
    f.offset_clock->shift(25s);

    ASSERT_TRUE(f.call("roblox_launch", R"({"input":"1818"})").ok);
    ASSERT_TRUE(f.wait_for_launch_end());
    EXPECT_EQ(failed_code(f.state->launch.get()), "roblox.already_running");
    // The first player's process must still exist after the refused launch.
    EXPECT_TRUE(testing::FakeRoblox::is_running(static_cast<int>(pid)));
}

// The reverse case: at 25 seconds old with no window, the first player counts as idle. The next
// launch ends it and starts a fresh one with a different pid.
TEST_F(LaunchCommandsTest, APlayerIdlingInTheTrayIsEndedBeforeTheLaunch) {
    f.roblox.install_player();
    launch_and_finish();
    const uint32_t first = f.state->launch.get().pid;
    f.offset_clock->shift(25s);  // no window and 25 s old: idle
    // The moved clock would put the new log before the launch; the flag check isn't the point.
    f.state->settings->update([](config::Settings& s) { s.roblox.verify_after_launch = false; });

    launch_and_finish();
    ASSERT_EQ(f.state->launch.get().state, session::LaunchStatus::State::Running);
    EXPECT_NE(f.state->launch.get().pid, first);
    EXPECT_FALSE(testing::FakeRoblox::is_running(static_cast<int>(first)));
}

// The exit mode makes the installed player quit right after it starts, which the launch must
// report as roblox.closed_immediately in both the stored and the announced status.
TEST_F(LaunchCommandsTest, APlayerThatExitsAtOnceClosedImmediately) {
    f.roblox.install_player("version-0123456789abcdef", {{"mode", "exit"}});
    ASSERT_TRUE(f.call("roblox_launch", R"({"input":"1818"})").ok);
    ASSERT_TRUE(f.wait_for_launch_end());
    ASSERT_TRUE(f.wait_for_threads());  // its failed status announced
    auto status = f.state->launch.get();
    EXPECT_EQ(failed_code(status), "roblox.closed_immediately");
    EXPECT_EQ(f.status_states().back(), "failed");
    EXPECT_EQ(f.statuses().back()["problem"]["code"], "roblox.closed_immediately");
    EXPECT_EQ(f.state->settings->snapshot().last_launch->outcome, "failed");
    // Nothing was verified or announced as running.
    EXPECT_TRUE(f.events_named(session::kLaunchVerifiedEvent).empty());
    for (const auto& state : f.status_states()) EXPECT_NE(state, "running");
}

// The handover mode makes the first player pass control to an installer that later starts a second
// player from another folder. The launch must follow it and report the new pid.
TEST_F(LaunchCommandsTest, AHandOverToTheInstallerIsFollowedToTheNewPlayer) {
    // The second player is installed outside the first version's folder, in a sibling Updated
    // folder.
    const fs::path next = f.roblox.install_player("../Updated/version-fedcba9876543210");
    const fs::path folder = f.roblox.install_player("version-0123456789abcdef", {{"mode", "handover"}});
    // The installer opens the new player only once the launch has said "updating", so a slow
    // poll can't miss it.
    const fs::path release = f.roblox.local_app_data() / "installer.release";
    // installerUntil names a file the installer waits for; nextPlayer is the executable it starts
    // after that.
    f.roblox.install_installer(folder, {{"installerUntil", release.string()},
                                        {"nextPlayer", (next / "RobloxPlayerBeta.exe").string()}});

    auto answer = f.call("roblox_launch", R"({"input":"1818"})");
    ASSERT_TRUE(answer.ok) << answer.json;
    // wait_until polls the status list and returns false if updating never shows up in time.
    const bool updating = f.wait_until([&] {
        auto states = f.status_states();
        return std::find(states.begin(), states.end(), "updating") != states.end();
    });
    // The release file is written before the assertion, so the installer is freed even when
    // updating was never seen and the test stops.
    testing::write_text(release, "");
    ASSERT_TRUE(updating);
    ASSERT_TRUE(f.wait_for_launch_end());
    ASSERT_TRUE(f.wait_for_threads());
    auto first = f.roblox.wait_for_run(folder / "RobloxPlayerBeta.exe");
    auto second = f.roblox.wait_for_run(next / "RobloxPlayerBeta.exe");
    ASSERT_TRUE(first && second);
    auto states = f.status_states();
    ASSERT_GE(states.size(), 3u);
    // The last two statuses are updating then running, and the running pid belongs to the second
    // player.
    EXPECT_EQ(states[states.size() - 2], "updating");
    EXPECT_EQ(states.back(), "running");
    EXPECT_EQ(f.statuses().back()["pid"], (*second)["pid"]);
    EXPECT_NE((*first)["pid"], (*second)["pid"]);
    EXPECT_EQ((*second)["arguments"], json::array({"roblox://placeId=1818"}));
}

// A refused input fails in the command itself, before any status is sent. A readable input with
// nothing installed fails inside the run.
TEST_F(LaunchCommandsTest, ARefusedOrUnreadableInputStartsNothing) {
    // roblox-player: links are refused with invalid_input instead of being launched.
    auto refused = f.call("roblox_launch", R"({"input":"roblox-player:1+launchmode:play"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(problem_code(refused.json), "invalid_input");
    EXPECT_TRUE(f.statuses().empty());

    // No Roblox at all: the run fails with roblox.not_installed and the status says so.
    ASSERT_TRUE(f.call("roblox_launch", R"({"input":null})").ok);
    ASSERT_TRUE(f.wait_for_launch_end());
    EXPECT_EQ(failed_code(f.state->launch.get()), "roblox.not_installed");
    EXPECT_EQ(f.state->settings->snapshot().last_launch->target, "Roblox app");
}

// Share links go to the browser instead of the player, so no install is needed. The status returns
// to idle and no last launch is recorded.
TEST_F(LaunchCommandsTest, AShareLinkOpensInTheBrowserAndGoesBackToIdle) {
    ASSERT_TRUE(f.call("roblox_launch", R"({"input":"https://www.roblox.com/share?code=abc&type=Server"})").ok);
    ASSERT_TRUE(f.wait_for_threads());
    EXPECT_EQ(f.opened_urls(), std::vector<std::string>{"https://www.roblox.com/share?code=abc&type=Server"});
    EXPECT_EQ(f.status_states(), (std::vector<std::string>{"preparing", "idle"}));
    EXPECT_FALSE(f.state->settings->snapshot().last_launch);
}

// The spawn gate refuses only the thread named corvyn-launch, with EAGAIN, so the command can't
// hand off its launch.
TEST_F(LaunchCommandsTest, ALaunchThreadThatCantStartEndsFailedNotBusy) {
    f.state->threads.set_spawn_gate([](std::string_view name) -> std::optional<util::IoError> {
        if (name == "corvyn-launch") return platform::io_error_from_errno(EAGAIN);
        return std::nullopt;
    });
    // The failure is synchronous: the reply is an internal problem, and the status must move from
    // preparing to failed rather than stay in flight.
    auto answer = f.call("roblox_launch", "{}");
    EXPECT_FALSE(answer.ok);
    json problem = json::parse(answer.json);
    EXPECT_EQ(problem["code"], "internal");
    EXPECT_EQ(problem["what"], "Couldn't start the launch.");
    EXPECT_EQ(f.state->launch.get().state, session::LaunchStatus::State::Failed);
    EXPECT_EQ(f.status_states(), (std::vector<std::string>{"preparing", "failed"}));

    // The next launch isn't refused as busy.
    f.state->threads.set_spawn_gate({});
    // The exit mode gives the follow-up launch a quick, known outcome, which proves it was
    // accepted and ran.
    f.roblox.install_player("version-0123456789abcdef", {{"mode", "exit"}});
    EXPECT_TRUE(f.call("roblox_launch", "{}").ok);
    ASSERT_TRUE(f.wait_for_launch_end());
    EXPECT_EQ(failed_code(f.state->launch.get()), "roblox.closed_immediately");
}

TEST_F(LaunchCommandsTest, ParseTargetAnswersTheTargetOrTheRefusal) {
    EXPECT_EQ(f.call("roblox_parse_target", R"({"input":"  "})").json, R"({"kind":"app"})");
    EXPECT_EQ(f.call("roblox_parse_target",
                     R"({"input":"roblox://experiences/start?placeId=5&gameInstanceId=0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0"})")
                  .json,
              R"({"kind":"experience","placeId":5,"gameInstanceId":"0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0","linkCode":null,"launchData":null})");
    // A link on any other host is refused with the text shown to the user.
    auto refused = f.call("roblox_parse_target", R"({"input":"https://example.com/games/1"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(json::parse(refused.json)["what"], "Paste a Roblox game link, a place ID, or a roblox:// link.");
    EXPECT_FALSE(f.call("roblox_parse_target", "{}").ok);  // input is required
}

// Preset ids are matched exactly, so the capitalised id is refused with invalid_input.
TEST_F(LaunchCommandsTest, ShadersPresetAnswersTheLookOrRefuses) {
    auto vivid = f.call("shaders_preset", R"({"id":"vivid"})");
    ASSERT_TRUE(vivid.ok);
    EXPECT_EQ(vivid.json,
              R"({"exposure":0.0,"contrast":1.08,"saturation":1.12,"vibrance":0.35,"temperature":0.0,)"
              R"("tint":0.0,"sharpen":0.25,"vignette":0.0,"bloom":0.0,"tonemap":0.0})");
    auto capital = f.call("shaders_preset", R"({"id":"Vivid"})");
    EXPECT_FALSE(capital.ok);
    json problem = json::parse(capital.json);
    EXPECT_EQ(problem["code"], "invalid_input");
    EXPECT_EQ(problem["what"], "That look doesn't exist.");
    EXPECT_EQ(problem["fix"], "Pick one from the list.");
}

}  // namespace
}  // namespace corvyn::commands
