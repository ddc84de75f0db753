// Settings changes, the flags keeper, the tray and the shaders hotkey through corvyn-testhost: the
// real core as the program starts it, with the headless shell recording what the desktop would do.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/build_paths.h"
#include "support/fake_roblox.h"
#include "support/event_stream.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"
#include "util/json_writer.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::eventually;
using testing::err_of;
using testing::ok_of;
using testing::shell_ops;
using testing::EventStream;
using testing::TestHostProcess;

// Reads the whole file in binary. A file that can't be opened gives an empty string, so polling a
// file that doesn't exist yet sees "" until it appears.
std::string read_file(const fs::path& path) {
    std::string text;
    if (auto* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// Creates missing parent folders first. The ASSERT on a failed open returns only from this helper,
// not from the calling test.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    auto* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::vector<std::string> log_messages(const TestHostProcess& host) {
    std::vector<std::string> out;
    // Takes the host's last 200 log entries and keeps only each message text, in the order
    // returned.
    for (const auto& entry : ok_of(host.invoke("logs_tail", R"({"limit":200})"))) out.push_back(entry["msg"]);
    return out;
}

// Counts whole-line matches only; a message inside a longer line is not counted.
size_t count_of(const std::vector<std::string>& lines, std::string_view line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Holds once `count` events of that name have come, whatever else came with them.
std::function<bool(const std::vector<testing::Event>&)> at_least(std::string name, size_t count) {
    // The name is moved into the closure, so the predicate owns its copy and stays valid after
    // this returns.
    return [name = std::move(name), count](const std::vector<testing::Event>& all) {
        return static_cast<size_t>(std::count_if(all.begin(), all.end(),
                                                 [&](const testing::Event& e) { return e.name == name; })) >= count;
    };
}

std::vector<std::string> texts(const Json& items) {
    std::vector<std::string> out;
    // Menu separators come out as empty strings.
    for (const auto& item : items) out.push_back(item["text"]);
    return out;
}

// Each test gets a fresh temp folder; the settings file lives under roaming/Corvyn inside it.
struct SettingsHost : ::testing::Test {
    testing::TempDir dir;
    fs::path config() const { return dir / "roaming" / "Corvyn"; }
    fs::path settings_file() const { return config() / "settings.json"; }
};

TEST_F(SettingsHost, SettingsUpdateMergesRefusesAndKeepsWhatOnlyLaunchesRecord) {
    // Seeds values that only launches write, lastLaunch and originalFpsCap, to check that later
    // patches and the reset keep them.
    write_file(settings_file(),
               R"({"general":{"startMinimized":false},"originalFpsCap":240,)"
               R"("lastLaunch":{"at":"2024-05-01T10:00:00Z","robloxVersion":null,"profile":"Balanced",)"
               R"("target":"Roblox app","outcome":"started"}})");
    TestHostProcess host(corvyn::testing::testhost_program(), dir);
    EventStream events(host);
    const Json start = ok_of(host.invoke("bootstrap"))["settings"];

    // An empty patch still saves and announces: the settings come back unchanged, one changed
    // event is sent, and the file parses to exactly what bootstrap returned.
    const Json same = ok_of(host.invoke("settings_update", R"({"patch":{}})"));
    EXPECT_EQ(same, start);
    ASSERT_TRUE(events.wait_for(at_least("settings://changed", 1), 60s)) << events.describe();
    EXPECT_EQ(events.named("settings://changed").size(), 1u);
    EXPECT_EQ(Json::parse(read_file(settings_file())), start);

    // Byte copy of the saved file; each refused patch must leave the file exactly like this.
    const std::string file = read_file(settings_file());
    // Covers an out-of-range number, a null section, a section of the wrong type, non-object
    // patches and a top-level value of the wrong type. All of them get the same message.
    const char* refused[] = {R"({"appearance":{"backgroundDim":300}})", R"({"general":null})",
                             R"({"roblox":4})", "null", "5", R"("x")", R"({"originalFpsCap":"x"})"};
    for (const char* patch : refused) {
        SCOPED_TRACE(patch);
        const Json problem = err_of(host.invoke("settings_update", std::string(R"({"patch":)") + patch + "}"));
        EXPECT_EQ(problem["code"], "invalid_input");
        EXPECT_EQ(problem["what"], "One of the settings has an unexpected value.");
        EXPECT_EQ(read_file(settings_file()), file);
    }

    // The patch is not refused: out-of-range values are clamped (scale 300 becomes 100), and
    // unknown keys are dropped both inside a section and at the top level.
    Json changed = ok_of(host.invoke("settings_update", R"({"patch":{"appearance":{"scale":300,"glow":1},"zzz":2}})"));
    EXPECT_EQ(changed["appearance"]["scale"], 100);
    EXPECT_FALSE(changed["appearance"].contains("glow"));
    EXPECT_FALSE(changed.contains("zzz"));

    // An array patch resets to defaults, yet originalFpsCap and lastLaunch survive and
    // startMinimized goes back to its default of true.
    Json defaults = ok_of(host.invoke("settings_update", R"({"patch":[]})"));
    EXPECT_EQ(defaults["originalFpsCap"], 240);
    EXPECT_EQ(defaults["lastLaunch"], start["lastLaunch"]);
    EXPECT_EQ(defaults["general"]["startMinimized"], true);
    EXPECT_EQ(Json::parse(read_file(settings_file())), defaults);
    // {} and the two accepted patches: one event each, none for the refusals.
    EXPECT_TRUE(events.wait_for(at_least("settings://changed", 3), 60s)) << events.describe();
    // The pause gives any extra event time to arrive before the exact count is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events.named("settings://changed").size(), 3u) << events.describe();
}

TEST_F(SettingsHost, InstallFolderStartAtSignInAndAFailedSave) {
    testing::FakeRoblox roblox;
    // A version folder that holds the player, used as a valid custom install folder.
    const fs::path version = roblox.install_player("version-00000000000000aa");
    const fs::path empty = dir / "no-roblox";
    fs::create_directories(empty);
    TestHostProcess host(corvyn::testing::testhost_program(), dir);
    EventStream events(host);

    // A folder without RobloxPlayerBeta.exe is refused and nothing is saved; the settings file is
    // not even created.
    const Json refused =
        err_of(host.invoke("settings_update", Json{{"patch", {{"roblox", {{"installDir", empty.string()}}}}}}.dump()));
    EXPECT_EQ(refused["code"], "roblox.custom_folder");
    EXPECT_EQ(refused["title"], "Roblox isn't in that folder");
    EXPECT_EQ(refused["what"], empty.string() + " doesn't contain RobloxPlayerBeta.exe.");
    EXPECT_FALSE(fs::exists(settings_file()));

    ASSERT_TRUE(ok_of(host.invoke("settings_update",
                                  Json{{"patch", {{"roblox", {{"installDir", version.string()}}}}}}.dump()))
                    .is_object());
    ASSERT_TRUE(events.wait_for(at_least("roblox://detection", 1), 60s)) << events.describe();
    EXPECT_EQ(events.named("roblox://detection").size(), 1u);
    // Setting the same folder again sends no detection event, and clearing it with null sends the
    // second one. So after the pause exactly two have arrived.
    ok_of(host.invoke("settings_update", Json{{"patch", {{"roblox", {{"installDir", version.string()}}}}}}.dump()));
    ok_of(host.invoke("settings_update", Json{{"patch", {{"roblox", {{"installDir", nullptr}}}}}}.dump()));
    ASSERT_TRUE(events.wait_for(at_least("roblox://detection", 2), 60s)) << events.describe();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events.named("roblox://detection").size(), 2u) << events.describe();

    // Start at sign-in: one record per change, nothing else on the shell.
    for (bool enabled : {true, false}) {
        // The autostart record is there by the time settings_update returns, so the op count is
        // compared right after the call.
        const size_t before = shell_ops(host).size();
        ok_of(host.invoke("settings_update", Json{{"patch", {{"general", {{"startWithWindows", enabled}}}}}}.dump()));
        const Json ops = shell_ops(host);
        ASSERT_EQ(ops.size(), before + 1);
        EXPECT_EQ(ops.back(), (Json{{"op", "autostart"}, {"enabled", enabled}}));
    }

    // settings.json turned into a folder that can't be replaced: the save problem, no event, and
    // the old values stay.
    // The last switch's announcement may still be on its way; count from after it.
    ASSERT_TRUE(events.wait_for([](const auto& e) {
        // Walks from the newest event back to the latest changed event; the wait holds once that
        // event shows startWithWindows false, so the count taken next is stable.
        for (auto it = e.rbegin(); it != e.rend(); ++it)
            if (it->name == "settings://changed") return it->data["general"]["startWithWindows"] == false;
        return false;
    }, 60s)) << events.describe();
    const size_t sent = events.named("settings://changed").size();
    // The settings path becomes a folder that isn't empty, so the save can't replace it.
    fs::remove(settings_file());
    write_file(settings_file() / "keep", "x");
    const Json problem =
        err_of(host.invoke("settings_update", R"({"patch":{"appearance":{"theme":"light"}}})"));
    EXPECT_EQ(problem["what"], "Couldn't save your settings.");
    // The failed save also leaves the in-memory settings unchanged: bootstrap still reports the
    // dark theme.
    EXPECT_EQ(ok_of(host.invoke("bootstrap"))["settings"]["appearance"]["theme"], "dark");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events.named("settings://changed").size(), sent);
}

TEST_F(SettingsHost, KeepAppliedFollowsRobloxIntoNewVersionFolders) {
    testing::FakeRoblox roblox;
    roblox.install_player("version-0000000000000001");
    TestHostProcess host(corvyn::testing::testhost_program(), dir, {{"LOCALAPPDATA", roblox.local_app_data().string()}});
    EventStream events(host);
    // A flag put on the balanced profile, expected in each new version folder the watcher handles.
    const Json flag_set = {{"FFlagDebugSkyGray", "True"}};
    ok_of(host.invoke("profiles_update", Json{{"id", "balanced"}, {"patch", {{"flags", flag_set}}}}.dump()));

    // Switching to keepApplied starts the watcher at once and logs it once.
    ok_of(host.invoke("settings_update", R"({"patch":{"roblox":{"flagMode":"keepApplied"}}})"));
    EXPECT_EQ(count_of(log_messages(host), "Watching for Roblox updates to keep flags applied"), 1u);

    // A folder named Version-123 must stay untouched; this is checked only after the bb folder has
    // been handled, so the watcher has had its chance.
    const fs::path ignored = roblox.install_player("Version-123");
    const fs::path folder = roblox.install_player("version-00000000000000bb");
    const fs::path flags_file = folder / "ClientSettings" / "ClientAppSettings.json";
    // For a new version folder, the watcher writes the profile's flags, records the version in
    // applied.json and sends a detection event that names it.
    ASSERT_TRUE(eventually([&] { return fs::exists(flags_file); }, 60s));
    EXPECT_EQ(Json::parse(read_file(flags_file)), flag_set);
    ASSERT_TRUE(eventually([&] { return read_file(config() / "applied.json").find("00000000000000bb") != std::string::npos; }, 60s));
    ASSERT_TRUE(events.wait_for([](const auto& e) {
        for (const auto& event : e)
            if (event.name == "roblox://detection" && event.data.dump().find("00000000000000bb") != std::string::npos)
                return true;
        return false;
    }, 60s)) << events.describe();
    EXPECT_FALSE(fs::exists(ignored / "ClientSettings"));

    // After switching back to applyOnLaunch, a version installed later gets no flags within 800 ms
    // and shows up in no log line.
    ok_of(host.invoke("settings_update", R"({"patch":{"roblox":{"flagMode":"applyOnLaunch"}}})"));
    const fs::path later = roblox.install_player("version-00000000000000cc");
    std::this_thread::sleep_for(800ms);
    EXPECT_FALSE(fs::exists(later / "ClientSettings"));
    for (const auto& line : log_messages(host))
        EXPECT_EQ(line.find("00000000000000cc"), std::string::npos) << "nothing is logged for it: " << line;
}

TEST_F(SettingsHost, ASeededKeepAppliedStartsOnceWhenThePageIsReady) {
    write_file(settings_file(), R"({"roblox":{"flagMode":"keepApplied"}})");
    TestHostProcess host(corvyn::testing::testhost_program(), dir);
    // A keepApplied value read from the file at start doesn't start the watcher. The first
    // app_ready starts it, and a second app_ready doesn't start it again.
    EXPECT_EQ(count_of(log_messages(host), "Watching for Roblox updates to keep flags applied"), 0u);
    ok_of(host.invoke("app_ready"));
    ok_of(host.invoke("app_ready"));
    EXPECT_EQ(count_of(log_messages(host), "Watching for Roblox updates to keep flags applied"), 1u);
}

TEST_F(SettingsHost, TheTrayAndTheHotkeyFollowTheState) {
    TestHostProcess host(corvyn::testing::testhost_program(), dir);
    // At start the shell first creates the tray and then clears hotkeys, with no shaders hotkey
    // registered.
    Json ops = shell_ops(host);
    ASSERT_FALSE(ops.empty());
    const Json& tray = ops[0];
    ASSERT_EQ(tray["op"], "tray_create");
    EXPECT_EQ(tray["tooltip"], "Corvyn\nReady \u00b7 Balanced profile");
    EXPECT_EQ(texts(tray["menu"]),
              (std::vector<std::string>{"Ready \u00b7 Balanced profile", "", "Open Corvyn", "Launch Roblox",
                                        "Recent games", "", "Profile: Balanced", "Shaders", "Settings\u2026", "",
                                        "Quit Corvyn"}));
    // Recent games, item 4, holds one disabled placeholder while nothing has been launched.
    EXPECT_EQ(tray["menu"][4]["children"],
              Json::parse(R"([{"id":"recent:none","text":"Nothing yet","enabled":false,"checked":null,"children":[]}])"));
    EXPECT_EQ(ops[1], (Json{{"op", "hotkeys_clear"}}));

    // Switching profile rebuilds the tray menu; the last tray_menu record holds the current menu.
    ok_of(host.invoke("profiles_set_active", R"({"id":"quality"})"));
    ops = shell_ops(host);
    Json menu;
    for (const auto& op : ops)
        if (op["op"] == "tray_menu") menu = op["menu"];
    ASSERT_TRUE(menu.is_array()) << ops.dump();
    EXPECT_EQ(menu[6]["text"], "Profile: Quality");
    // In the profile submenu only the active profile is checked.
    for (const auto& item : menu[6]["children"])
        EXPECT_EQ(item["checked"], item["id"] == "profile:quality") << item.dump();

    struct Case {
        Json hotkey;
        Json records;
        std::string log;
    };
    // Every hotkey change clears registered hotkeys first. A valid one is then registered with its
    // letter written as KeyS, and null registers nothing. F9 is refused with a log line because it
    // has no modifier.
    const Case cases[] = {
        {"Ctrl+Shift+S", Json::parse(R"([{"op":"hotkeys_clear"},{"op":"hotkey_register","shortcut":"Ctrl+Shift+KeyS"}])"),
         "Shaders hotkey: Ctrl+Shift+S"},
        {nullptr, Json::parse(R"([{"op":"hotkeys_clear"}])"), ""},
        {"F9", Json::parse(R"([{"op":"hotkeys_clear"}])"),
         "The shaders hotkey F9 isn't valid: a hotkey needs Ctrl, Alt, Shift or the Windows key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hotkey.dump());
        const size_t before = shell_ops(host).size();
        ok_of(host.invoke("settings_update", Json{{"patch", {{"shaders", {{"hotkey", c.hotkey}}}}}}.dump()));
        Json records = Json::array();
        ops = shell_ops(host);
        // Tray menu and tooltip updates may follow any settings change, so they are left out of
        // the comparison.
        for (size_t i = before; i < ops.size(); ++i)
            if (ops[i]["op"] != "tray_menu" && ops[i]["op"] != "tray_tooltip") records.push_back(ops[i]);
        EXPECT_EQ(records, c.records);
        // The null case has no log line to check.
        if (!c.log.empty()) {
            EXPECT_EQ(count_of(log_messages(host), c.log), 1u);
        }
    }
}

}  // namespace
}  // namespace corvyn
