// Backups and recovery through corvyn-testhost: the real core as the program starts it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/event_stream.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"
#include "util/json_writer.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::EventStream;
using testing::ok_of;
using testing::TestHostProcess;

size_t count_named(const std::vector<testing::Event>& events, std::string_view name) {
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.name == name; }));
}

Json err_of(const json::Value& answer) {
    const json::Value* err = answer.find("err");
    EXPECT_TRUE(err) << json::write_compact(answer);
    return err ? Json::parse(json::write_compact(*err)) : Json();
}

struct BackupsHost : ::testing::Test {
    testing::TempDir dir;
    fs::path config() const { return dir / "roaming" / "Corvyn"; }
};

TEST_F(BackupsHost, RestoreAnnouncesAndAFailedProfilesSavePutsEverythingBack) {
    TestHostProcess host(CORVYN_TESTHOST_PATH, dir);
    EventStream events(host);
    EXPECT_EQ(ok_of(host.invoke("backups_list")), Json::array());
    const Json made = ok_of(host.invoke("backups_create"));

    ok_of(host.invoke("settings_update", R"({"patch":{"appearance":{"scale":90}}})"));
    ok_of(host.invoke("profiles_set_active", R"({"id":"quality"})"));
    ASSERT_TRUE(events.wait_for([](const auto& e) { return e.size() >= 2; }, 10s));
    const size_t before = events.named("settings://changed").size();

    const Json reply = ok_of(host.invoke("backups_restore", Json{{"id", made["id"]}}.dump()));
    EXPECT_EQ(reply["settings"]["appearance"]["scale"], 100);
    EXPECT_EQ(reply["profiles"]["active"], "balanced");
    EXPECT_EQ(reply["safetyBackup"]["reason"], "beforeRestore");
    for (const char* name : {"profiles://changed", "roblox://detection"})
        EXPECT_TRUE(events.wait_for([&](const auto& e) { return count_named(e, name) > 0; }, 10s)) << name;
    EXPECT_TRUE(events.wait_for(
        [&](const auto& e) { return count_named(e, "settings://changed") == before + 1; }, 10s));
    EXPECT_EQ(ok_of(host.invoke("backups_list")).size(), 2u);

    // Now profiles.json can't be replaced: the restore fails and nothing it changed stays.
    ok_of(host.invoke("settings_update", R"({"patch":{"appearance":{"scale":90}}})"));
    ok_of(host.invoke("profiles_set_active", R"({"id":"quality"})"));
    std::this_thread::sleep_for(300ms);
    const std::string settings_file = testing::read_text(config() / "settings.json");
    fs::remove(config() / "profiles.json");
    fs::create_directories(config() / "profiles.json" / "inside");
    const size_t settings_events = events.named("settings://changed").size();
    const size_t profile_events = events.named("profiles://changed").size();

    const Json problem = err_of(host.invoke("backups_restore", Json{{"id", made["id"]}}.dump()));
    EXPECT_EQ(problem["what"], "Couldn't save your profiles.");
    EXPECT_EQ(testing::read_text(config() / "settings.json"), settings_file);
    const Json boot = ok_of(host.invoke("bootstrap"));
    EXPECT_EQ(boot["settings"]["appearance"]["scale"], 90);
    EXPECT_EQ(boot["profiles"]["active"], "quality");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events.named("settings://changed").size(), settings_events);
    EXPECT_EQ(events.named("profiles://changed").size(), profile_events);
    EXPECT_EQ(ok_of(host.invoke("backups_list")).size(), 3u);  // the safety bundle stays
}

TEST_F(BackupsHost, ASafetyBundleThatCantBeWrittenChangesNothing) {
    TestHostProcess host(CORVYN_TESTHOST_PATH, dir);
    const Json made = ok_of(host.invoke("backups_create"));
    ok_of(host.invoke("settings_update", R"({"patch":{"appearance":{"scale":90}}})"));
    fs::remove_all(config() / "backups");
    testing::write_text(config() / "backups", "a file");
    const Json problem = err_of(host.invoke("backups_restore", Json{{"id", made["id"]}}.dump()));
    // The bundle went with the folder, so the load fails first; a reset still needs a safety copy.
    EXPECT_EQ(problem["code"], "backup.unreadable");
    const Json reset = err_of(host.invoke("recovery_reset_settings"));
    EXPECT_EQ(reset["what"], "Couldn't create a safety backup, so nothing was changed.");
    EXPECT_EQ(ok_of(host.invoke("bootstrap"))["settings"]["appearance"]["scale"], 90);
}

}  // namespace
}  // namespace corvyn
