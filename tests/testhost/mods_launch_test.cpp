// Customisations saved while the player from a launch runs: through corvyn-testhost, with the fake
// player in a generated Roblox version folder. Roblox holds its files open while it runs, so the
// save leaves them alone and the next launch applies it first.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/build_paths.h"
#include "support/event_stream.h"
#include "support/fake_roblox.h"
#include "support/fake_web_server.h"
#include "support/mods_fixture.h"
#include "support/temp_dir.h"
#include "support/testhost_events.h"
#include "support/testhost_process.h"
#include "util/json_writer.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::eventually;
using testing::ok_of;

// The player's own copy of this texture comes from the version fixture, and the test puts a custom
// copy at the same relative path under mods/custom, so the two contents can tell whether a save
// has reached Roblox's folder.
constexpr const char* kLockCursor = "content/textures/MouseLockedCursor.png";

// Joins the text of every file directly in the logs folder. If the folder doesn't exist yet, the
// iterator sets `ec` and the loop runs zero times, so the result is empty and a count of the
// applied line is 0.
std::string all_logs(const fs::path& logs) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(logs, ec)) text += testing::read_text(entry.path());
    return text;
}

// Each search restarts one character after the last match, so overlapping matches are all counted:
// count_of("aaa", "aa") is 2.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(TestHostModsLaunch, ASaveWhileThePlayerRunsWaitsForTheNextLaunch) {
    testing::FakeRoblox roblox;
    const fs::path folder = roblox.install_player("version-0123456789abcdef");
    const fs::path player = folder / "RobloxPlayerBeta.exe";
    const auto own = testing::write_mods_version_fixture(folder);
    testing::FakeWebServer web;
    web.start();
    testing::TempDir dir;
    // LOCALAPPDATA points the host at the fake Roblox install. The process scope makes the host
    // see only players under that folder as running.
    testing::TestHostProcess host(corvyn::testing::testhost_program(), dir,
                                  {{"LOCALAPPDATA", roblox.local_app_data().string()},
                                   {"CORVYN_TESTHOST_WEB", web.base_url()},
                                   {"CORVYN_TESTHOST_PROCESSES_UNDER", roblox.local_app_data().string()}});
    const fs::path mods = dir / "roaming/Corvyn/mods";
    const fs::path ledger = dir / "roaming/Corvyn/mods-applied.json";
    const fs::path logs = roblox.local_app_data() / "tovel.qem.corvyn/logs";
    // Two files are saved, the lock cursor and extra/new.txt, so one application of the save logs
    // exactly this line.
    const std::string applied_line = "Mods: 2 written, 0 unchanged";

    testing::EventStream events(host);
    const std::string link = R"({"input":"https://www.roblox.com/games/1818/Classic-Crossroads"})";
    ASSERT_EQ(ok_of(host.invoke("roblox_launch", link)), Json());
    auto run = roblox.wait_for_run(player);
    ASSERT_TRUE(run);
    const int first = (*run)["pid"].get<int>();
    // The save below must find Roblox running, or it would be applied at once and the test would
    // prove nothing.
    ASSERT_TRUE(eventually([&] { return ok_of(host.invoke("mods_get"))["robloxRunning"] == true; }, 60s));

    testing::write_text(mods / "custom" / kLockCursor, "custom lock");
    testing::write_text(mods / "custom/extra/new.txt", "new");
    const Json saved = ok_of(host.invoke("mods_set_custom", R"({"enabled": true})"));
    EXPECT_EQ(saved["config"]["customFiles"], true);
    EXPECT_EQ(saved["appliedNow"], false);
    EXPECT_EQ(saved["robloxRunning"], true);
    // Stored, and nothing of it in Roblox's folder yet.
    EXPECT_EQ(Json::parse(testing::read_text(mods / "mods.json"))["customFiles"], true);
    EXPECT_EQ(testing::read_text(folder / kLockCursor), own.at(kLockCursor));
    EXPECT_FALSE(fs::exists(folder / "extra/new.txt"));
    // No ledger means the host has not recorded any applied files yet.
    EXPECT_FALSE(fs::exists(ledger));
    EXPECT_EQ(count_of(all_logs(logs), applied_line), 0u);

    // Roblox closes; the next launch applies the saved customisations before the player starts.
    testing::end_fake_program(first, player);
    // The second launch must come after the host sees the player closed, so that the launch can
    // apply the pending save.
    ASSERT_TRUE(eventually([&] { return ok_of(host.invoke("mods_get"))["robloxRunning"] == false; }, 60s));
    // The first run's record beside the player is removed, so the record read after the next
    // launch belongs to the second run.
    fs::remove(folder / "RobloxPlayerBeta.exe.run.json");
    ASSERT_EQ(ok_of(host.invoke("roblox_launch", link)), Json());
    run = roblox.wait_for_run(player);
    ASSERT_TRUE(run);
    const int second = (*run)["pid"].get<int>();
    // Both files are already in place once the second player is running, so the save was applied
    // before the start.
    EXPECT_EQ(testing::read_text(folder / kLockCursor), "custom lock");
    EXPECT_EQ(testing::read_text(folder / "extra/new.txt"), "new");
    EXPECT_EQ(count_of(all_logs(logs), applied_line), 1u) << all_logs(logs);
    const Json files = Json::parse(testing::read_text(ledger))["files"];
    // The ledger lists exactly the two saved files.
    EXPECT_EQ(files.size(), 2u) << files.dump();

    testing::end_fake_program(second, player);
    // Waits for the second player to end so that no fake player outlives the test.
    EXPECT_TRUE(eventually([&] { return !testing::FakeRoblox::is_running(second); }, 60s));
}

}  // namespace
}  // namespace corvyn
