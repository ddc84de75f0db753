#include "config/settings_load.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/logging.h"
#include "config/settings_store.h"
#include "support/file_faults.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace corvyn::config {
namespace {

namespace fs = std::filesystem;
using testing::FileFaults;
using testing::ManualClock;
using testing::TempDir;

// 2023-11-14T22:13:20Z
constexpr const char* kStampedName = "settings.unreadable-20231114-221320.json";

class SettingsLoad : public ::testing::Test {
  protected:
    void SetUp() override { core::init_logging(dir / "logs", core::LogLevel::Info, clock); }

    fs::path file() const { return dir / "config" / "settings.json"; }

    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& entry : core::tail_logs(100))
            if (entry.level == "WARN" && entry.area == "config") out.push_back(entry.msg);
        return out;
    }

    std::vector<std::string> config_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "config"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(SettingsLoad, MissingFileOrFolderGivesDefaultsQuietlyAndCreatesNothing) {
    fs::create_directories(dir / "config");
    LoadedSettings loaded = load_settings(file(), *clock);
    EXPECT_EQ(loaded.settings, Settings::defaults());
    EXPECT_FALSE(loaded.set_aside);
    EXPECT_FALSE(loaded.keep_file);
    EXPECT_TRUE(config_files().empty());

    fs::create_directories(file());  // a folder named settings.json
    loaded = load_settings(file(), *clock);
    EXPECT_EQ(loaded.settings, Settings::defaults());
    EXPECT_FALSE(loaded.set_aside);
    EXPECT_FALSE(loaded.keep_file);
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_TRUE(warnings().empty());

    // No config folder at all.
    loaded = load_settings(dir / "nowhere" / "settings.json", *clock);
    EXPECT_EQ(loaded.settings, Settings::defaults());
    EXPECT_TRUE(warnings().empty());
}

TEST_F(SettingsLoad, DamagedFilesAreSetAsideWithAWarningThatNamesThePlace) {
    struct Case {
        std::string text;
        std::string fault;  // a part of the warning's description
        std::string place;  // "line L column C"
    };
    const Case cases[] = {
        {"", "syntax error", "line 1 column 1"},
        {"  \n\t ", "syntax error", "line 2 column 3"},
        {"\xEF\xBB\xBF{}", "byte order mark", "line 1 column 1"},
        {"{} {}", "syntax error", "line 1 column 4"},
        {"{\n  \"general\": {},\n  \"general\": {}\n}", "duplicate field `general`",
         "line 3 column"},
        {"{\"general\": null}", "invalid type: null, expected struct General", "line 1 column"},
        {"{\"general\": {\"startMinimized\": \"yes\"}}", "expected a boolean", "line 1 column"},
        {"{\"appearance\": {\"backgroundDim\": 300}}", "integer `300`, expected u8", "line 1"},
        {"{\"performance\": {\"sampleMs\": -5}}", "integer `-5`, expected u32", "line 1"},
        {"{\"performance\": {\"sampleMs\": 1000.0}}", "floating point `1000.0`", "line 1"},
        {"[1, true, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, null, null, 1]", "invalid length 15",
         "line 1"},
        {"{\"general\": {\"closeBehavior\": \"Quit\"}}", "unknown variant `Quit`", "line 1"},
        {"{\"lastLaunch\": {\"at\": \"2025-01-01T00:00:00Z\", \"profile\": \"p\", \"target\": "
         "\"t\"}}",
         "missing field `outcome`", "line 1"},
        // Times the clock can't hold are unreadable values, never wrapped into another century.
        {"{\"lastLaunch\": {\"at\": \"2300-01-01T00:00:00Z\", \"profile\": \"p\", \"target\": "
         "\"t\", \"outcome\": \"started\"}}",
         "input is out of range", "line 1"},
        {"{\"lastLaunch\": {\"at\": \"1600-01-01T00:00:00Z\", \"profile\": \"p\", \"target\": "
         "\"t\", \"outcome\": \"started\"}}",
         "input is out of range", "line 1"},
        {"{\"a\": 1,}", "syntax error", "line 1"},
        {"{\"a\": 'x'}", "syntax error", "line 1"},
        {"{\"a\": NaN}", "syntax error", "line 1"},
        {"{/* note */}", "syntax error", "line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir case_dir;
        core::init_logging(case_dir / "logs", core::LogLevel::Info, clock);
        fs::path path = case_dir.write("config/settings.json", c.text);
        LoadedSettings loaded = load_settings(path, *clock);
        EXPECT_EQ(loaded.settings, Settings::defaults());
        ASSERT_TRUE(loaded.set_aside);
        EXPECT_EQ(*loaded.set_aside, case_dir / "config" / kStampedName);
        EXPECT_FALSE(loaded.keep_file);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(testing::read_text(*loaded.set_aside), c.text);

        std::vector<std::string> logged;
        for (const auto& entry : core::tail_logs(100))
            if (entry.level == "WARN" && entry.area == "config") logged.push_back(entry.msg);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_TRUE(logged[0].starts_with("settings.json was unreadable (")) << logged[0];
        EXPECT_TRUE(logged[0].ends_with("); using defaults")) << logged[0];
        EXPECT_NE(logged[0].find(c.fault), std::string::npos) << logged[0];
        EXPECT_NE(logged[0].find(" at " + c.place), std::string::npos) << logged[0];
    }
}

TEST_F(SettingsLoad, ReadableFilesAreReadAndSanitised) {
    struct Case {
        std::string text;
        std::function<void(Settings&)> expect;  // turns the defaults into the expected record
    };
    const Case cases[] = {
        {"{}", [](Settings&) {}},
        {"[]", [](Settings&) {}},
        {"[1, true]", [](Settings& s) { s.first_run_complete = true; }},
        {R"({"appearance": {"scale": 95}})", [](Settings&) {}},
        {R"({"appearance": {"scale": 125, "backgroundDim": 200}})",
         [](Settings& s) {
             s.appearance.scale = 125;
             s.appearance.background_dim = 90;
         }},
        {R"({"discord": {}})", [](Settings& s) { s.discord.show_game = false; }},
        {R"({"shaders": {"params": {}}})", [](Settings& s) { s.shaders.params = ShaderParams{}; }},
        {R"({"shaders": {}})", [](Settings&) {}},
        {R"({"shaders": {"params": {"contrast": 9, "bloom": -1}}})",
         [](Settings& s) {
             s.shaders.params = ShaderParams{};
             s.shaders.params.contrast = 1.5f;
         }},
        {R"({"lastLaunch": null})", [](Settings&) {}},
        {R"({"general": {"closeBehavior": {"quit": null}}})",
         [](Settings& s) { s.general.close_behavior = CloseBehavior::Quit; }},
        {R"({"schema": 7})", [](Settings&) {}},
        {R"({"games": {"profiles": {"place:1": "a", "place:1": "b", "bad": "c"}}})",
         [](Settings& s) {
             s.games.profiles = {{"place:1", "b"}};
         }},
        {R"({"unknown": [1, {"deep": [null]}], "general": {"also": {}}, "zzz": "x"})",
         [](Settings&) {}},
        {"\r\n\t {\"advanced\": {\"logLevel\": \"Debug\"}} \r\n", [](Settings&) {}},
        {R"({"roblox": {"installDir": "relative/Roblox", "pinnedBuild": "Roblox"}})",
         [](Settings&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::path path = dir.write("config/settings.json", c.text);
        LoadedSettings loaded = load_settings(path, *clock);
        Settings expected = Settings::defaults();
        c.expect(expected);
        EXPECT_EQ(loaded.settings, expected);
        EXPECT_FALSE(loaded.set_aside);
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_TRUE(warnings().empty());
    EXPECT_EQ(config_files(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsLoad, AnUnreadableFileIsMovedAsideNotReplaced) {
    fs::path path = dir.write("config/settings.json", R"({"firstRunComplete": true})");
    FileFaults faults;
    faults.fail(util::FileOp::Open, "settings.json", util::IoKind::PermissionDenied);
    LoadedSettings loaded = load_settings(path, *clock);
    faults.clear();

    EXPECT_EQ(loaded.settings, Settings::defaults());
    ASSERT_TRUE(loaded.set_aside);
    EXPECT_EQ(loaded.set_aside->filename(), kStampedName);
    EXPECT_EQ(testing::read_text(*loaded.set_aside), R"({"firstRunComplete": true})");
    EXPECT_FALSE(loaded.keep_file);
    EXPECT_EQ(warnings(), std::vector<std::string>{
                              "settings.json couldn't be read (Permission denied (os error 13)); "
                              "using defaults"});
}

TEST_F(SettingsLoad, AFileThatCanBeNeitherReadNorMovedIsNeverWrittenOver) {
    const std::string original = R"({"firstRunComplete": true})";
    fs::path path = dir.write("config/settings.json", original);
    FileFaults faults;
    faults.fail(util::FileOp::Open, "settings.json", util::IoKind::PermissionDenied);
    faults.fail(util::FileOp::Rename, "settings.json", util::IoKind::ResourceBusy);
    LoadedSettings loaded = load_settings(path, *clock);
    faults.clear();

    EXPECT_EQ(loaded.settings, Settings::defaults());
    EXPECT_FALSE(loaded.set_aside);
    ASSERT_TRUE(loaded.keep_file);
    EXPECT_EQ(loaded.keep_file->kind, util::IoKind::ResourceBusy);
    auto logged = warnings();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with(
        "settings.json couldn't be read (Permission denied (os error 13)); using defaults; it "
        "couldn't be moved aside either (Device or resource busy (os error 16))"))
        << logged[0];
    EXPECT_NE(logged[0].find("won't write over it"), std::string::npos);

    // The store built from this load refuses every save in this run.
    SettingsStore store(dir / "config", std::move(loaded));
    store.update([](Settings& s) { s.first_run_complete = false; });
    auto saved = save_settings(store);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().what, "Couldn't save your settings.");
    EXPECT_EQ(testing::read_text(path), original);
    EXPECT_EQ(config_files(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsLoad, AnUnparsableFileThatCannotBeMovedIsKeptToo) {
    fs::path path = dir.write("config/settings.json", "{oops");
    FileFaults faults;
    faults.fail(util::FileOp::Rename, "settings.json", util::IoKind::ResourceBusy);
    LoadedSettings loaded = load_settings(path, *clock);
    faults.clear();
    EXPECT_FALSE(loaded.set_aside);
    EXPECT_TRUE(loaded.keep_file);
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_TRUE(warnings()[0].starts_with("settings.json was unreadable ("));

    SettingsStore store(dir / "config", std::move(loaded));
    EXPECT_FALSE(save_settings(store));
    EXPECT_EQ(testing::read_text(path), "{oops");
}

TEST_F(SettingsLoad, StartupLogLevelReadChangesNothing) {
    fs::create_directories(dir / "config");
    EXPECT_EQ(read_startup_log_level(file()), core::LogLevel::Info);  // missing

    testing::write_text(file(), R"({"advanced": {"logLevel": "debug"}})");
    EXPECT_EQ(read_startup_log_level(file()), core::LogLevel::Debug);
    testing::write_text(file(), R"({"advanced": {"logLevel": "trace"}})");
    EXPECT_EQ(read_startup_log_level(file()), core::LogLevel::Trace);
    // The sanitised name counts: "Debug" is no level name, so it is info.
    testing::write_text(file(), R"({"advanced": {"logLevel": "Debug"}})");
    EXPECT_EQ(read_startup_log_level(file()), core::LogLevel::Info);

    testing::write_text(file(), R"({"advanced": {"logLevel": "debug"}} trailing)");
    EXPECT_EQ(read_startup_log_level(file()), core::LogLevel::Info);
    EXPECT_EQ(config_files(), std::vector<std::string>{"settings.json"});
    EXPECT_TRUE(warnings().empty());
}

TEST_F(SettingsLoad, ANormalStartSetsAnUnparsableFileAsideOnce) {
    fs::path path = dir.write("config/settings.json", R"({"advanced": {"logLevel": "debug"},})");
    EXPECT_EQ(read_startup_log_level(path), core::LogLevel::Info);
    EXPECT_TRUE(fs::exists(path));
    LoadedSettings loaded = load_settings(path, *clock);
    EXPECT_TRUE(loaded.set_aside);
    EXPECT_EQ(config_files(), std::vector<std::string>{kStampedName});
    EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(SettingsLoad, ASecondSetAsideInTheSameSecondKeepsTheFirst) {
    fs::path path = dir.write("config/settings.json", "first");
    ASSERT_TRUE(load_settings(path, *clock).set_aside);
    dir.write("config/settings.json", "second");
    auto second = load_settings(path, *clock).set_aside;
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename(), "settings.unreadable-20231114-221320-2.json");
    EXPECT_EQ(dir.read(std::string("config/") + kStampedName), "first");
    EXPECT_EQ(testing::read_text(*second), "second");
}

}  // namespace
}  // namespace corvyn::config
