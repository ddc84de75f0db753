/*
 * Tests AppState::load and choose_mode against a temporary folder, a fake environment, fake
 * process and window lists, an in-memory registry and a manual clock. Fixture builds the folder
 * layout and the dependency set. Each deps() call creates a fresh clock and registry but shares
 * the fixture's process and window fakes, so whatever a test puts into those is what load sees.
 * The tests cover the single notice for unreadable settings, detection of a running player
 * process, the folders and system facts that load gathers, the errors that stop a start, and which
 * command-line switch wins.
 */
#include "app/app_state.h"

#include <gtest/gtest.h>

#include "app/run.h"
#include "support/fake_process_windows.h"
#include "support/fake_processes.h"
#include "support/manual_clock.h"
#include "support/memory_registry.h"
#include "support/temp_dir.h"

namespace corvyn::app {
namespace {

using testing::TempDir;

struct Fixture {
    TempDir dir;
    // Only LOCALAPPDATA is provided; every other name looks up as absent, so load sees no real
    // environment variable.
    std::map<std::string, std::string> env{{"LOCALAPPDATA", (dir / "local").string()}};
    std::shared_ptr<testing::FakeProcesses> processes = std::make_shared<testing::FakeProcesses>();
    std::shared_ptr<testing::FakeProcessWindows> windows = std::make_shared<testing::FakeProcessWindows>();

    // Built anew on each call from the temporary folder, so tests can call it repeatedly and
    // always get the same paths.
    AppFolders folders() const {
        return AppFolders{dir / "roaming/Corvyn", dir / "roaming/Corvyn/backups",
                          dir / "local/tovel.qem.corvyn/logs", dir / "local/tovel.qem.corvyn/cache", false};
    }
    AppStateDeps deps() {
        AppStateDeps deps;
        // Captures this, so the lookup reads env at call time, and StartFailures can change env
        // after construction.
        deps.env = [this](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        deps.clock = std::make_shared<testing::ManualClock>();
        deps.registry = std::make_shared<testing::MemoryRegistry>();
        deps.processes = processes;
        deps.windows = windows;
        return deps;
    }
};

TEST(AppStateLoad, UnparsableSettingsGiveExactlyOneNoticeDeliveredOnce) {
    Fixture f;
    // A truncated JSON object, so the settings can't be parsed.
    testing::write_text(f.folders().config / "settings.json", "{\"schema\": 1,");
    auto state = AppState::load(f.folders(), f.deps());
    ASSERT_TRUE(state) << state.error();
    // take_notices drains the queue, which is why the second call below finds nothing.
    auto notices = take_notices(**state);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              "Your settings file couldn't be read, so Corvyn started with defaults. The old file "
              "was kept next to the new one.");
    EXPECT_TRUE(take_notices(**state).empty());
    // The damaged file was moved aside, not left to be overwritten.
    EXPECT_FALSE(std::filesystem::exists(f.folders().config / "settings.json"));
    EXPECT_EQ((*state)->settings->snapshot(), config::Settings::defaults());
}

// Only a player that counts as running sets the flag: one idling without a window doesn't.
TEST(AppStateLoad, RobloxRunsOnlyWhenAPlayerShowsAWindowOrJustStarted) {
    // Each pair is whether the process has a shown window and whether the flag is expected; the
    // window is tied to the process's pid 77.
    const std::vector<std::pair<bool, bool>> cases = {{true, true}, {false, false}};
    for (const auto& [shown, running] : cases) {
        Fixture f;
        f.processes->set_processes({testing::process_entry("RobloxPlayerBeta.exe", 77)});
        if (shown) f.windows->set_windows({testing::shown_window(1, 77)});
        auto state = AppState::load(f.folders(), f.deps());
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ((*state)->roblox_running.load(), running) << shown;
    }
}

TEST(AppStateLoad, BuildsEveryPartWithSaneSystemFacts) {
    Fixture f;
    f.processes->set_processes({testing::process_entry("RobloxPlayerBeta.exe", 77)});
    f.windows->set_windows({testing::shown_window(1, 77)});
    auto state = AppState::load(f.folders(), f.deps());
    ASSERT_TRUE(state) << state.error();
    AppState& s = **state;
    for (const auto& folder : {s.folders.config, s.folders.backups, s.folders.logs, s.folders.cache})
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_TRUE(take_notices(s).empty());
    // With no profiles file in the folder, five profiles are expected.
    EXPECT_EQ(s.profiles.snapshot().profiles.size(), 5u);
    EXPECT_TRUE(s.roblox_running.load());
    EXPECT_EQ(s.roots.local_app_data, f.dir / "local");
    EXPECT_EQ(s.system.platform, "linux");
    EXPECT_GE(s.system.logical_processors, 1u);
    EXPECT_GT(s.system.memory_total, 0u);
    EXPECT_FALSE(s.system.os.empty());
    // No install was set up under the temporary folders, so detection finds none.
    EXPECT_TRUE(s.detection.get().installs.empty());
}

TEST(AppStateLoad, StartFailures) {
    Fixture f;
    f.env.clear();
    // A relative path is refused with the same message as an unset variable.
    f.env["LOCALAPPDATA"] = "relative/path";
    auto no_local = AppState::load(f.folders(), f.deps());
    ASSERT_FALSE(no_local);
    EXPECT_EQ(no_local.error(), "%LOCALAPPDATA% isn't set");

    Fixture g;
    // A file named roaming blocks creating the config and backups folders beneath it; only the
    // message prefix is checked.
    testing::write_text(g.dir / "roaming", "a file where the folder should be");
    auto blocked = AppState::load(g.folders(), g.deps());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().rfind("Couldn't create Corvyn's folders: ", 0), 0u) << blocked.error();
}

TEST(AppStateLoad, PinWithoutChosenFolderIsForgottenInMemoryOnly) {
    Fixture f;
    // A pinned build with no chosen install folder.
    const std::string text = R"({"roblox": {"pinnedBuild": "version-0123456789abcdef"}})";
    testing::write_text(f.folders().config / "settings.json", text);
    auto state = AppState::load(f.folders(), f.deps());
    ASSERT_TRUE(state);
    EXPECT_FALSE((*state)->settings->snapshot().roblox.pinned_build);
    // The file on disk stays byte for byte as written; only the loaded snapshot drops the pin.
    EXPECT_EQ(testing::read_text(f.folders().config / "settings.json"), text);
}

TEST(ModeChoice, ImportFontWinsThenCleanup) {
    // --import-font wins even when it comes after --cleanup, and without a following argument it
    // has no font source. Switches match case-sensitively, so --Cleanup starts normally, as does
    // --autostart.
    EXPECT_EQ(choose_mode({"corvyn", "--cleanup", "--import-font", "a.ttf"}).mode, StartMode::ImportFont);
    EXPECT_EQ(choose_mode({"corvyn", "--import-font", "a.ttf"}).font_source, "a.ttf");
    EXPECT_FALSE(choose_mode({"corvyn", "--import-font"}).has_font_source);
    EXPECT_EQ(choose_mode({"corvyn", "--cleanup"}).mode, StartMode::Cleanup);
    EXPECT_EQ(choose_mode({"corvyn", "--autostart"}).mode, StartMode::Normal);
    EXPECT_EQ(choose_mode({"corvyn", "--Cleanup"}).mode, StartMode::Normal);
}

}  // namespace
}  // namespace corvyn::app
