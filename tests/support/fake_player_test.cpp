// The fake player writes what the launch reads: these tests run it through the fixture and read
// its run record and its log with Corvyn's own readers.

#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <thread>

#include <set>

#include "platform/processes.h"
#include "roblox/activity.h"
#include "roblox/deeplink.h"
#include "roblox/process.h"
#include "session/verification.h"
#include "support/fake_roblox.h"
#include "support/scoped_processes.h"
#include "util/time.h"

namespace corvyn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// The same id goes into the launch link and comes back from the log as the join's job id.
const std::string kUuid = "1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d";

// Both the install and the run record hang off this path, since wait_for_run reads the ".run.json"
// file beside it.
fs::path player_in(const fs::path& folder) { return folder / "RobloxPlayerBeta.exe"; }

TEST(FakePlayerTest, RecordsItsStartAndWritesALogTheLaunchReads) {
    FakeRoblox roblox;
    // "stay" keeps the player running after it writes its log, and the deny and ignore lists
    // decide how it reports those flags, which the verdict check below reads back as denied and
    // not read.
    fs::path folder = roblox.install_player(
        "version-aaaaaaaaaaaaaaaa", {{"mode", "stay"}, {"deny", {"DFIntB"}}, {"ignore", {"FFlagC"}}});
    // All three flags come back in the run record, so the fake read this file.
    roblox.write_flags(folder, R"({"FFlagA":"True","DFIntB":"60","FFlagC":"1"})");
    std::string link = roblox::build_launch_link(roblox::ExperienceTarget{1818, kUuid, {}, "a b"});
    // Taken a second before the spawn, so a log stamped at about the same moment still counts as
    // after it for both readers.
    const util::SysTime since = util::system_clock()->now() - 1s;

    // A nice of 3 and the affinity mask 1 (CPU 0 only) must show up in the record as "nice" and
    // "affinity".
    int pid = FakeRoblox::spawn(player_in(folder), {link}, folder, 3, uint64_t{1});
    ASSERT_GT(pid, 0);
    auto run = roblox.wait_for_run(player_in(folder));
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ((*run)["role"], "player");
    EXPECT_EQ((*run)["pid"], pid);
    EXPECT_EQ((*run)["arguments"], Json::array({link}));
    EXPECT_EQ((*run)["workingDir"], folder.string());
    EXPECT_EQ((*run)["affinity"], 1);
    EXPECT_EQ((*run)["nice"], 3);
    EXPECT_EQ((*run)["flags"], Json({{"FFlagA", "True"}, {"DFIntB", "60"}, {"FFlagC", "1"}}));
    ASSERT_TRUE((*run)["log"].is_string());
    fs::path log = (*run)["log"].get<std::string>();
    // The log lands in the fixture's logs folder, which is the folder both readers below are
    // given.
    EXPECT_EQ(log.parent_path(), roblox.logs_folder());
    // In "stay" mode the player is still live here, not a zombie.
    EXPECT_TRUE(FakeRoblox::is_running(pid));

    // The flag check reads its verdicts from that log.
    std::vector<session::VerificationOutcome> outcomes;
    session::VerifyHooks hooks;
    hooks.record = [&](const session::VerificationOutcome& o) { outcomes.push_back(o); };
    // The expected flags are in a different order from the file, so each verdict is matched by
    // name.
    auto version = session::verify_flags_from_log(
        roblox.logs_folder(), since, {{"DFIntB", "60"}, {"FFlagA", "True"}, {"FFlagC", "1"}},
        *util::system_clock(), hooks);
    // Without a "version" in the config this is what the fake writes into its log, and the reader
    // returns it.
    EXPECT_EQ(version, "0.650.0.6500123");
    ASSERT_EQ(outcomes.size(), 1u);
    // A single recorded outcome sorts each flag into exactly one list: FFlagA was taken, DFIntB on
    // the deny list was refused, and FFlagC on the ignore list was never read.
    EXPECT_EQ(outcomes[0].report.accepted, std::vector<std::string>{"FFlagA"});
    EXPECT_EQ(outcomes[0].report.denied, std::vector<std::string>{"DFIntB"});
    EXPECT_EQ(outcomes[0].report.not_read, std::vector<std::string>{"FFlagC"});
    EXPECT_TRUE(outcomes[0].report.complete);

    // The follower sees the join, its universe and its server address.
    std::mutex mutex;
    std::vector<roblox::LogEvent> events;
    {
        // A jthread's destructor requests stop and joins, so when the block ends the follower has
        // finished and `events` can be read without the lock.
        std::jthread follower([&](std::stop_token stop) {
            roblox::tail_roblox_log_thread(
                {roblox.logs_folder(), since,
                 [&](roblox::LogEventKind, const roblox::LogEvent& e) {
                     std::lock_guard lock(mutex);
                     events.push_back(e);
                 },
                 util::system_clock()},
                stop);
        });
        // Only three events are waited for; the fourth is produced by the stop itself, so waiting
        // for four would always run to the deadline.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex);
                if (events.size() >= 3) break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_EQ(events.size(), 4u);  // the stop closed the join
    EXPECT_EQ(events[0].kind, roblox::LogEventKind::Joining);
    // The join carries the place id and job id taken from the link, the next event adds the
    // universe and user, and the third adds the server address.
    EXPECT_EQ(events[0].join->place_id, 1818u);
    EXPECT_EQ(events[0].join->job_id, kUuid);
    EXPECT_EQ(events[1].join->universe_id, 9999u);
    EXPECT_EQ(events[1].user_id, 4242u);
    EXPECT_EQ(events[2].join->server_address, "128.116.44.10");
    EXPECT_EQ(events[3].kind, roblox::LogEventKind::Left);

    ::kill(pid, SIGKILL);
    EXPECT_TRUE(FakeRoblox::wait_exit(pid, 30s).has_value());
}

TEST(FakePlayerTest, CanExitAtOnceAndLeaveTheGame) {
    FakeRoblox roblox;
    // "exit" ends the player at once with code 7, "leave" makes it write the leave line, and
    // "version" names its log.
    fs::path folder = roblox.install_player(
        "version-bbbbbbbbbbbbbbbb",
        {{"mode", "exit"}, {"exitCode", 7}, {"leave", true}, {"version", "0.1.2.3"}});
    int pid = FakeRoblox::spawn(player_in(folder), {"roblox://placeId=5&linkCode=42"}, folder);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(FakeRoblox::wait_exit(pid, 30s), 7);
    auto run = roblox.wait_for_run(player_in(folder));
    ASSERT_TRUE(run.has_value());
    // No flags file was written, so the record holds null rather than an empty object.
    EXPECT_EQ((*run)["flags"], nullptr);
    std::string log = read_text((*run)["log"].get<std::string>());
    // The log's file name starts with the configured version.
    EXPECT_TRUE(fs::path((*run)["log"].get<std::string>()).filename().string().starts_with("0.1.2.3_"));
    EXPECT_NE(log.find("GameJoinUtil::joinGamePostPrivateServer"), std::string::npos);
    // The place id in the log comes from the link's placeId.
    EXPECT_NE(log.find("place 5 at"), std::string::npos);
    EXPECT_NE(log.find("[FLog::SingleSurfaceApp] leaveUGCGameInternal"), std::string::npos);
    EXPECT_EQ(log.find("LoadClientSettingsFromLocal"), std::string::npos);  // no flags file
}

// A launch waiting through an update takes any other process of the player's name for the new
// player, so the stand-in must never show one of its own: under LeakSanitizer the exit check runs
// in a cloned helper that shares the process's memory, and with it its command line.
TEST(FakePlayerTest, AnExitingPlayerIsTheOnlyProcessOfItsName) {
    FakeRoblox roblox;
    // Held before its exit until the test has seen it, so a slow look can't miss it.
    const fs::path release = roblox.local_app_data() / "release";
    fs::path folder = roblox.install_player("version-cccccccccccccccc",
                                            {{"mode", "exit"}, {"joinAfter", release.string()}});
    ScopedProcesses processes(platform::make_system_processes(), roblox.local_app_data());
    int pid = FakeRoblox::spawn(player_in(folder), {"roblox://placeId=1"}, folder);
    ASSERT_GT(pid, 0);
    std::set<uint32_t> players;
    // Polls until the spawned pid is listed (or gone) as wanted, and adds every pid listed under
    // the player's name to `players` along the way; it gives false on a list error or after 30
    // seconds.
    auto look_until = [&](bool want_listed) {
        const auto give_up = std::chrono::steady_clock::now() + 30s;  // a hang guard only
        while (std::chrono::steady_clock::now() < give_up) {
            auto list = processes.list();
            if (!list) return false;
            bool listed = false;
            for (const auto& entry : roblox::processes_named(*list, roblox::kPlayerExe)) {
                players.insert(entry.pid);
                listed |= entry.pid == static_cast<uint32_t>(pid);
            }
            if (listed == want_listed) return true;
        }
        return false;
    };
    ASSERT_TRUE(look_until(true)) << "the player didn't start";
    // Creating the release file lets the held player go on to exit.
    write_text(release, "");
    ASSERT_TRUE(look_until(false)) << "the player didn't exit";
    EXPECT_EQ(FakeRoblox::wait_exit(pid, 30s), 0);
    // Any other pid seen under the player's name at any look would make this set larger.
    EXPECT_EQ(players, std::set<uint32_t>{static_cast<uint32_t>(pid)});
}

TEST(FakePlayerTest, HandsOverToTheInstallerWhichStartsTheNewPlayer) {
    FakeRoblox roblox;
    // In "handover" mode the old player starts the installer beside it and exits with 0.
    fs::path old_folder = roblox.install_player("version-1111111111111111", {{"mode", "handover"}});
    fs::path new_folder = roblox.install_player("version-2222222222222222", {{"mode", "stay"}});
    const fs::path release = roblox.local_app_data() / "release";
    // The installer waits until the release file exists and then starts the player named by
    // "nextPlayer".
    fs::path installer = roblox.install_installer(
        old_folder, {{"installerMs", 50}, {"installerUntil", release.string()}, {"nextPlayer", player_in(new_folder).string()}});
    int pid = FakeRoblox::spawn(player_in(old_folder), {"roblox://placeId=1"}, old_folder);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(FakeRoblox::wait_exit(pid, 30s), 0);

    auto installer_run = roblox.wait_for_run(installer);
    ASSERT_TRUE(installer_run.has_value());
    EXPECT_EQ((*installer_run)["role"], "installer");
    // The installer receives the same link the old player was given.
    EXPECT_EQ((*installer_run)["arguments"], Json::array({"roblox://placeId=1"}));
    EXPECT_FALSE(fs::exists(player_in(new_folder).string() + ".run.json")) << "held until the release file exists";
    write_text(release, "");
    auto new_run = roblox.wait_for_run(player_in(new_folder));
    ASSERT_TRUE(new_run.has_value());
    // The new player receives the link in turn and runs in its own version folder.
    EXPECT_EQ((*new_run)["arguments"], Json::array({"roblox://placeId=1"}));
    EXPECT_EQ((*new_run)["workingDir"], new_folder.string());
    EXPECT_TRUE(FakeRoblox::is_running((*new_run)["pid"].get<int>()));
}

TEST(FakePlayerTest, FixturePointsLocalAppDataAtItsFolderAndRestoresIt) {
    ::setenv("LOCALAPPDATA", "/before", 1);
    {
        FakeRoblox roblox;
        // While the fixture lives, LOCALAPPDATA points at its root, and the versions folder
        // already exists.
        EXPECT_EQ(std::string(std::getenv("LOCALAPPDATA")), roblox.local_app_data().string());
        EXPECT_TRUE(fs::is_directory(roblox.versions_folder()));
    }
    // The destructor put back the value that was set before the fixture.
    EXPECT_EQ(std::string(std::getenv("LOCALAPPDATA")), "/before");
    ::unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace corvyn::testing
