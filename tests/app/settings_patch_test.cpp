#include "app/settings_patch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "config/settings_json.h"
#include "config/settings_load.h"
#include "support/file_faults.h"
#include "support/state_fixture.h"

namespace corvyn::app {
namespace {

using testing::StateFixture;

// Records every effect by name, in order; the folder check answers as told.
class RecordingEffects final : public SettingsEffects {
public:
    // Effect names in call order; tests clear it before each patch so that only that patch's calls
    // are compared.
    std::vector<std::string> calls;
    // Accepts every folder by default; tests replace it to refuse one path or to change the record
    // while a check runs.
    std::function<tl::expected<void, std::string>(const std::filesystem::path&)> folder_check =
        [](const std::filesystem::path&) -> tl::expected<void, std::string> { return {}; };
    // A default-constructed tl::expected<void, ...> holds a value, so turning start-at-sign-in on
    // succeeds unless a test stores an error here.
    tl::expected<void, std::string> autostart_answer;
    // Holds the last level passed to set_log_level and stays empty until that effect runs.
    std::optional<core::LogLevel> level;

    tl::expected<void, std::string> check_install_folder(const std::filesystem::path& folder) override {
        // The checked path is part of the recorded name, so an expected list also shows which
        // folder was checked.
        calls.push_back("check " + folder.string());
        return folder_check(folder);
    }
    tl::expected<void, std::string> set_start_at_sign_in(bool enabled) override {
        calls.push_back(enabled ? "autostart on" : "autostart off");
        return autostart_answer;
    }
    void set_log_level(core::LogLevel l) override {
        calls.push_back("log level");
        level = l;
    }
    void update_presence() override { calls.push_back("presence"); }
    void start_flags_keeper() override { calls.push_back("keeper"); }
    void refresh_detection() override { calls.push_back("detection"); }
    void restart_perf_monitor() override { calls.push_back("perf"); }
    void update_shader_thread() override { calls.push_back("shaders"); }
    void rebuild_tray_menu() override { calls.push_back("tray"); }
    void apply_shaders_hotkey() override { calls.push_back("hotkey"); }
};

// A bad text fails the test without aborting it, and a default Value is still returned so the
// caller has something to pass on.
json::Value parse(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value{};
}

// Reads the file as it is on disk, so tests compare saved bytes rather than the record in memory.
std::string settings_file(const StateFixture& f) {
    return testing::read_text(config::settings_file_path(f.folders().config));
}

struct SettingsPatch : ::testing::Test {
    StateFixture f;
    RecordingEffects effects;

    // Every patch goes through the fixture's state and records its effects in the same
    // RecordingEffects, which tests clear between patches.
    tl::expected<config::Settings, core::Problem> patch(std::string_view text) {
        return apply_settings_patch(*f.state, parse(text), effects);
    }
};

TEST_F(SettingsPatch, EachFieldRunsExactlyItsOwnEffectsInOrder) {
    const std::filesystem::path roblox = f.dir / "roblox-folder";
    struct Case {
        std::string patch;
        std::vector<std::string> calls;
    };
    // Each row pairs a patch with the exact effects it must trigger. A folder row runs its check
    // before detection, and every shader row adds the tray rebuild, but only a hotkey change adds
    // the hotkey effect. Appearance and server choices trigger nothing. The last row changes six
    // sections and expects each effect once, in the listed sequence.
    const Case cases[] = {
        {R"({"general":{"startWithWindows":true}})", {"autostart on"}},
        {R"({"advanced":{"logLevel":"debug"}})", {"log level"}},
        {R"({"discord":{"joinButton":true}})", {"presence"}},
        {R"({"roblox":{"flagMode":"keepApplied"}})", {"keeper"}},
        {R"({"roblox":{"installDir":")" + roblox.string() + R"("}})", {"check " + roblox.string(), "detection"}},
        {R"({"performance":{"sampleMs":2000}})", {"perf"}},
        {R"({"shaders":{"params":{"bloom":0.9}}})", {"shaders", "tray"}},
        {R"({"shaders":{"enabled":true}})", {"shaders", "tray"}},
        {R"({"shaders":{"preset":null}})", {"shaders", "tray"}},
        {R"({"shaders":{"hotkey":"Ctrl+Shift+S"}})", {"shaders", "tray", "hotkey"}},
        {R"({"appearance":{"theme":"light"},"servers":{"pick":"lowestPing"}})", {}},
        {R"({"general":{"startWithWindows":true},"advanced":{"logLevel":"warn"},"discord":{"richPresence":true},)"
         R"("roblox":{"flagMode":"off"},"performance":{"monitoring":false},"shaders":{"hotkey":"Alt+K"}})",
         {"autostart on", "log level", "presence", "keeper", "perf", "shaders", "tray", "hotkey"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch);
        const config::Settings before = f.state->settings->snapshot();
        effects.calls.clear();
        auto applied = patch(c.patch);
        ASSERT_TRUE(applied) << applied.error().what;
        EXPECT_EQ(effects.calls, c.calls);
        // The returned record must be the one now held in memory, not just a computed copy.
        EXPECT_EQ(f.state->settings->snapshot(), *applied);
        // Back to where it was, so each row changes only its own field.
        f.state->settings->replace(before);
    }
}

TEST_F(SettingsPatch, SetsTheLogLevelTheNewTextNames) {
    ASSERT_TRUE(patch(R"({"advanced":{"logLevel":"trace"}})"));
    // The text "trace" must reach set_log_level as LogLevel::Trace.
    EXPECT_EQ(effects.level, core::LogLevel::Trace);
}

TEST_F(SettingsPatch, EmptyPatchRewritesTheFileAndAnnouncesTheSameRecord) {
    const config::Settings before = f.state->settings->snapshot();
    // An empty object changes no field, yet the file is still rewritten and one event is still
    // sent.
    auto applied = patch("{}");
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, before);
    EXPECT_TRUE(effects.calls.empty());
    std::string pretty;
    // The file holds the pretty form, while the event payload checked below carries the compact
    // form of the same record.
    ASSERT_TRUE(config::serialize_settings_json_pretty(before, pretty));
    EXPECT_EQ(settings_file(f), pretty);
    auto events = f.events.named("settings://changed");
    ASSERT_EQ(events.size(), 1u);
    std::string compact;
    ASSERT_TRUE(config::serialize_settings_json(before, compact));
    EXPECT_EQ(events[0].payload, compact);
}

TEST_F(SettingsPatch, RefusedValuesChangeNothing) {
    // Each text is refused as a whole: an out-of-range number, a null or a number in place of a
    // section, a top level that isn't an object, or a wrong type for a kept record or a shader
    // value. Note that backgroundDim 300 is refused, while scale 300 in the next test is clamped.
    const char* refused[] = {
        R"({"appearance":{"backgroundDim":300}})",
        R"({"general":null})",
        R"({"performance":3})",
        "null",
        "5",
        R"("x")",
        R"({"originalFpsCap":"x"})",
        R"({"shaders":{"params":{"bloom":"x"}}})",
    };
    // One successful patch first, so the file, record and event count taken below as the baseline
    // come from a saved state.
    ASSERT_TRUE(patch(R"({"general":{"startMinimized":false}})"));
    const std::string file = settings_file(f);
    const config::Settings before = f.state->settings->snapshot();
    const size_t events = f.events.events().size();
    // A refused patch must leave the record in memory, the bytes on disk and the event count
    // exactly as they were, and must run no effect.
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        effects.calls.clear();
        auto applied = patch(text);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().code, "invalid_input");
        EXPECT_EQ(applied.error().what, "One of the settings has an unexpected value.");
        EXPECT_EQ(applied.error().fix, "Reload Corvyn and try again.");
        EXPECT_TRUE(applied.error().details.has_value());
        EXPECT_TRUE(effects.calls.empty());
        EXPECT_EQ(f.state->settings->snapshot(), before);
        EXPECT_EQ(settings_file(f), file);
        EXPECT_EQ(f.events.events().size(), events);
    }
}

TEST_F(SettingsPatch, SanitisesKeepsRecordsOfLaunchesAndDropsUnknownKeys) {
    // Both kept records are set through update, not through a patch, so the patch below can try to
    // overwrite them.
    config::LastLaunch last{util::from_civil({2024, 5, 1, 10, 0, 0, 0}), std::nullopt, "Balanced",
                            "Roblox app", "started"};
    f.state->settings->update([&](config::Settings& s) {
        s.last_launch = last;
        s.original_fps_cap = 240;
        s.general.start_minimized = false;
    });

    // Scale 300 is clamped to 100 rather than refused, the unknown keys shiny and extra are
    // dropped, and the lastLaunch and originalFpsCap values in the patch are ignored, so the
    // stored launch and cap 240 survive.
    auto scaled = patch(R"({"appearance":{"scale":300,"shiny":true},"extra":1,)"
                        R"("lastLaunch":null,"originalFpsCap":60})");
    ASSERT_TRUE(scaled) << scaled.error().what;
    EXPECT_EQ(scaled->appearance.scale, 100);
    EXPECT_EQ(scaled->last_launch, last);
    EXPECT_EQ(scaled->original_fps_cap, 240);
    // Dropped keys never reach the saved file.
    EXPECT_EQ(settings_file(f).find("shiny"), std::string::npos);
    EXPECT_EQ(settings_file(f).find("extra"), std::string::npos);

    // An array is read by position: the empty one gives the defaults, with both records kept,
    // and runs the effects of what differed from them.
    effects.calls.clear();
    auto reset = patch("[]");
    ASSERT_TRUE(reset);
    // The expected record is the defaults with the launch record and the cap of 240 put back.
    config::Settings expected = config::Settings::defaults();
    expected.last_launch = last;
    expected.original_fps_cap = 240;
    EXPECT_EQ(*reset, expected);
    EXPECT_TRUE(effects.calls.empty()) << "start minimised has no effect of its own";
}

TEST_F(SettingsPatch, ChecksOnlyANewlyChosenInstallFolder) {
    const std::string folder = (f.dir / "no-roblox").string();
    // Refuses only this one path; every other folder passes the check.
    effects.folder_check = [&](const std::filesystem::path& p) -> tl::expected<void, std::string> {
        if (p == folder) return tl::unexpected(p.string() + " doesn't contain RobloxPlayerBeta.exe.");
        return {};
    };
    // A refused folder gives the custom_folder problem, with the check's own message as its text
    // and no details. It leaves install_dir unset and sends no event at all.
    auto refused = patch(R"({"roblox":{"installDir":")" + folder + R"("}})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "roblox.custom_folder");
    EXPECT_EQ(refused.error().title, "Roblox isn't in that folder");
    EXPECT_EQ(refused.error().what, folder + " doesn't contain RobloxPlayerBeta.exe.");
    EXPECT_FALSE(refused.error().details);
    EXPECT_FALSE(f.state->settings->snapshot().roblox.install_dir);
    EXPECT_TRUE(f.events.events().empty());

    const std::string good = (f.dir / "roblox").string();
    // Choosing this new folder runs its check and detection; the calls are cleared after it, so
    // only what follows is compared.
    ASSERT_TRUE(patch(R"({"roblox":{"installDir":")" + good + R"("}})"));
    effects.calls.clear();
    // The same folder again, also written with a trailing separator: no check, no detection.
    ASSERT_TRUE(patch(R"({"roblox":{"installDir":")" + good + R"(/"}})"));
    EXPECT_TRUE(effects.calls.empty());
    // Clearing the folder runs detection but no check, since there is no folder left to check.
    ASSERT_TRUE(patch(R"({"roblox":{"installDir":null}})"));
    EXPECT_EQ(effects.calls, std::vector<std::string>{"detection"});
}

TEST_F(SettingsPatch, AFailedSaveKeepsTheOldRecordAndRunsNothing) {
    ASSERT_TRUE(patch(R"({"general":{"startMinimized":false}})"));
    const config::Settings before = f.state->settings->snapshot();
    const std::string file = settings_file(f);
    const size_t events = f.events.events().size();
    effects.calls.clear();

    testing::FileFaults faults;
    // Only the rename of settings.json fails, so the new file never replaces the old one.
    faults.fail(util::FileOp::Rename, "settings.json");
    // Two fields with effects, so any effect that ran before the save failed would show in calls.
    auto applied = patch(R"({"general":{"startWithWindows":true},"shaders":{"hotkey":"Ctrl+K"}})");
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().code, "io");
    EXPECT_EQ(applied.error().what, "Couldn't save your settings.");
    EXPECT_EQ(f.state->settings->snapshot(), before);
    EXPECT_TRUE(effects.calls.empty());
    EXPECT_EQ(f.events.events().size(), events);
    faults.clear();
    EXPECT_EQ(settings_file(f), file);

    // Nothing was skipped for good: the same patch now runs its effects.
    ASSERT_TRUE(patch(R"({"general":{"startWithWindows":true},"shaders":{"hotkey":"Ctrl+K"}})"));
    // The same patch, once the save works, runs every effect of both fields.
    EXPECT_EQ(effects.calls, (std::vector<std::string>{"autostart on", "shaders", "tray", "hotkey"}));
}

// The folder can't be flushed after the rename: the new file is in place, so the patch has been
// saved and the record in memory is the one on the disk.
TEST_F(SettingsPatch, AFolderThatCantBeFlushedAfterTheSaveKeepsTheNewRecord) {
    effects.calls.clear();
    testing::FileFaults faults;
    // Only the flush of the config folder fails, with an I/O error kind; the rename before it
    // succeeds.
    faults.fail(util::FileOp::FlushFolder, f.folders().config.string(), util::IoKind::InputOutputError);
    auto applied = patch(R"({"general":{"startWithWindows":true},"shaders":{"hotkey":"Ctrl+K"}})");
    ASSERT_TRUE(applied) << applied.error().what;
    // A positive hit count proves the fault was reached, so the success isn't due to the fault
    // never firing.
    EXPECT_GT(faults.hits(), 0);
    EXPECT_TRUE(f.state->settings->snapshot().general.start_with_windows);
    EXPECT_EQ(f.state->settings->snapshot(), *applied);
    // Loading the file again gives the returned record, so disk and memory agree.
    EXPECT_EQ(config::load_settings(config::settings_file_path(f.folders().config)).settings, *applied);
    EXPECT_EQ(effects.calls, (std::vector<std::string>{"autostart on", "shaders", "tray", "hotkey"}));
}

TEST_F(SettingsPatch, ALastLaunchStoredMeanwhileSurvives) {
    config::LastLaunch last{util::from_civil({2024, 6, 2, 8, 0, 0, 0}), "0.651", "Quality",
                            "Experience 1818", "started"};
    int checks = 0;
    // Another thread records a launch while the first folder check runs.
    effects.folder_check = [&](const std::filesystem::path&) -> tl::expected<void, std::string> {
        // Only the first check writes the launch. The patch then sees a newer record and runs
        // again, so checks goes 0 to 1 and then 1 to 2, and the second check changes nothing.
        if (checks++ == 0) f.state->settings->update([&](config::Settings& s) { s.last_launch = last; });
        return {};
    };
    const std::string folder = (f.dir / "roblox").string();
    auto applied = patch(R"({"roblox":{"installDir":")" + folder + R"("}})");
    ASSERT_TRUE(applied);
    EXPECT_EQ(checks, 2) << "the patch runs again on the newer record";
    EXPECT_EQ(applied->last_launch, last);
    EXPECT_EQ(f.state->settings->snapshot().last_launch, last);
    EXPECT_EQ(applied->roblox.install_dir, std::filesystem::path(folder));
    // The saved file also carries the launch that was written meanwhile.
    EXPECT_NE(settings_file(f).find("Experience 1818"), std::string::npos);
}

// Paths match after a trailing separator is dropped and doubled ones are collapsed; letter case
// still counts, and a deeper path differs.
TEST(SameInstallFolder, IgnoresTrailingAndDoubledSeparatorsButNotCase) {
    EXPECT_TRUE(same_install_folder("/a/b", "/a/b/"));
    EXPECT_TRUE(same_install_folder("/a//b", "/a/b"));
    EXPECT_FALSE(same_install_folder("/a/B", "/a/b"));
    EXPECT_FALSE(same_install_folder("/a/b", "/a/b/c"));
}

}  // namespace
}  // namespace corvyn::app
