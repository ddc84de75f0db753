// A launch through corvyn-testhost: the real core started as the program starts, the command
// arriving over the host's door, the real process start, and the fake player in a fixture
// Roblox folder that the host takes as its LOCALAPPDATA.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sched.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/build_paths.h"
#include "flags/apply.h"
#include "flags/ledger.h"
#include "session/verification_store.h"
#include "support/fake_roblox.h"
#include "support/event_stream.h"
#include "support/fake_web_server.h"
#include "support/temp_dir.h"
#include "support/testhost_events.h"
#include "support/testhost_process.h"
#include "util/json_writer.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::Event;
using testing::EventStream;
using testing::eventually;
using testing::has_event;
using testing::ok_of;
using testing::end_fake_program;

Json read_json(const fs::path& path) {
    std::ifstream in(path);
    return Json::parse(in, nullptr, false);
}

// One processor this test may run on, as a mask: a real choice whenever there are two or more.
uint64_t one_allowed_processor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int i = 0; i < 64; ++i)
            if (CPU_ISSET(i, &set)) return uint64_t{1} << i;
    return 1;
}

TEST(TestHostLaunch, AGameLinkStartsThePlayerAndReportsItsFlags) {
    testing::FakeRoblox roblox;
    const fs::path folder = roblox.install_player(
        "version-0123456789abcdef",
        {{"deny", {"DFIntTextureQualityOverride"}}, {"ignore", {"FIntDebugForceMSAASamples"}}});
    const fs::path player = folder / "RobloxPlayerBeta.exe";
    // Every web service on a loopback server that knows nothing.
    testing::FakeWebServer web;
    web.start();
    testing::TempDir dir;
    testing::TestHostProcess host(corvyn::testing::testhost_program(), dir,
                                  {{"LOCALAPPDATA", roblox.local_app_data().string()},
                                   {"CORVYN_TESTHOST_WEB", web.base_url()},
                                   {"CORVYN_TESTHOST_PROCESSES_UNDER", roblox.local_app_data().string()}});
    const fs::path config = dir / "roaming" / "Corvyn";
    const fs::path cache = roblox.local_app_data() / "tovel.qem.corvyn" / "cache";

    // The Quality profile, on one processor.
    const uint64_t affinity = one_allowed_processor();
    const flags::FlagMap flag_set{{"DFFlagDisableDPIScale", "True"},
                                  {"DFFlagTextureQualityOverrideEnabled", "True"},
                                  {"DFIntTextureQualityOverride", "3"},
                                  {"FIntDebugForceMSAASamples", "4"}};
    ASSERT_TRUE(host.invoke("profiles_set_active", R"({"id":"quality"})").find("ok"));
    const Json patch = {{"id", "quality"}, {"patch", {{"flags", flag_set}, {"affinity", affinity}}}};
    ASSERT_TRUE(host.invoke("profiles_update", patch.dump()).find("ok"));

    EventStream events(host);
    auto launched = host.invoke("roblox_launch", R"({"input":"https://www.roblox.com/games/1818/Classic-Crossroads"})");
    ASSERT_EQ(ok_of(launched), Json()) << json::write_compact(launched);

    // The launch ends with the verdicts and then records itself as the last launch.
    ASSERT_TRUE(events.wait_for([](const std::vector<Event>& e) { return has_event(e, "launch://verified"); }))
        << events.describe();
    ASSERT_TRUE(events.wait_for([](const std::vector<Event>& e) {
        for (const auto& event : e)
            if (event.name == "settings://changed" && event.data.contains("lastLaunch") &&
                !event.data["lastLaunch"].is_null())
                return true;
        return false;
    })) << "the last launch wasn't announced:\n" << events.describe();

    auto run = roblox.wait_for_run(player);
    ASSERT_TRUE(run);
    const int pid = (*run)["pid"].get<int>();

    // preparing (first "Checking Roblox") ... -> starting -> running with the player's pid.
    std::vector<Json> statuses;
    for (const auto& event : events.named("launch://status")) statuses.push_back(event.data);
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses.front(), Json::parse(R"({"state":"preparing","step":"Checking Roblox"})"));
    for (size_t i = 0; i + 2 < statuses.size(); ++i) EXPECT_EQ(statuses[i]["state"], "preparing") << i;
    EXPECT_EQ(statuses[statuses.size() - 2], Json::parse(R"({"state":"starting"})"));
    EXPECT_EQ(statuses.back(), (Json{{"state", "running"}, {"pid", pid}}));

    // The player got exactly the link, ran in its version folder on the profile's processor and
    // found the profile's flags beside it.
    EXPECT_EQ((*run)["arguments"], Json::array({"roblox://placeId=1818"}));
    EXPECT_EQ(fs::path((*run)["workingDir"].get<std::string>()), fs::canonical(folder));
    EXPECT_EQ((*run)["affinity"].get<uint64_t>(), affinity);
    EXPECT_EQ((*run)["flags"], Json(flag_set));
    EXPECT_TRUE(testing::FakeRoblox::is_running(pid));

    // The flags file, owned by the ledger in applied.json.
    const fs::path flags_file = folder / "ClientSettings" / "ClientAppSettings.json";
    EXPECT_EQ(testing::read_text(flags_file), flags::flags_file_bytes(flag_set));
    auto ledger = flags::read_ownership_ledger(config / "applied.json").value();
    EXPECT_TRUE(flags::ledger_owns_file(ledger, flags_file, testing::read_text(flags_file)));

    // The verdicts as announced and as saved.
    auto verified = events.named("launch://verified");
    ASSERT_EQ(verified.size(), 1u);
    const Json& report = verified[0].data;
    EXPECT_EQ(report["robloxVersion"], "0.650.0.6500123");
    EXPECT_EQ(report["accepted"], Json::array({"DFFlagDisableDPIScale", "DFFlagTextureQualityOverrideEnabled"}));
    EXPECT_EQ(report["denied"], Json::array({"DFIntTextureQualityOverride"}));
    EXPECT_EQ(report["notRead"], Json::array({"FIntDebugForceMSAASamples"}));
    EXPECT_EQ(report["complete"], true);
    Json stored = read_json(session::verification_file_path(cache));
    EXPECT_EQ(stored["lastReport"], report);
    for (const auto& [verdict, names] : {std::pair{"accepted", report["accepted"]},
                                         std::pair{"denied", report["denied"]},
                                         std::pair{"notRead", report["notRead"]}})
        for (const auto& name : names) {
            EXPECT_EQ(stored["flags"][name.get<std::string>()]["verdict"], verdict) << name;
            EXPECT_EQ(stored["flags"][name.get<std::string>()]["checkedAt"], report["checkedAt"]) << name;
        }

    // The last launch, on disk and in what the page gets at start.
    Json saved = read_json(config / "settings.json");
    const Json& last = saved["lastLaunch"];
    EXPECT_EQ(last["outcome"], "started");
    EXPECT_EQ(last["target"], "Experience 1818");
    EXPECT_EQ(last["profile"], "Quality");
    EXPECT_EQ(last["robloxVersion"], "0.650.0.6500123");
    EXPECT_EQ(ok_of(host.invoke("bootstrap"))["settings"]["lastLaunch"], last);

    // No player outlives the test.
    end_fake_program(pid, player);
    EXPECT_TRUE(eventually([&] { return !testing::FakeRoblox::is_running(pid); }, 60s));
}

}  // namespace
}  // namespace corvyn
