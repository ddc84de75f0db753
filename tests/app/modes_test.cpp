// The one-shot modes "--cleanup" and "--import-font", run in-process with a made-up environment.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/modes.h"
#include "core/logging.h"
#include "flags/apply.h"
#include "support/fake_processes.h"
#include "support/temp_dir.h"

namespace corvyn::app {
namespace {

namespace fs = std::filesystem;

// The fixture points APPDATA and LOCALAPPDATA into a temporary directory and uses a fake process
// list, so no real process is seen.
struct Modes : ::testing::Test {
    testing::TempDir dir;
    std::map<std::string, std::string> env{{"APPDATA", (dir / "roaming").string()},
                                           {"LOCALAPPDATA", (dir / "local").string()}};
    std::shared_ptr<testing::FakeProcesses> processes = std::make_shared<testing::FakeProcesses>();

    // The env lambda captures this and reads env when a lookup happens, while processes is copied
    // at call time, so a test must replace processes before calling deps().
    ModeDeps deps() {
        ModeDeps d;
        d.env = [this](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        d.processes = processes;
        // Its file name "corvyn" is the name the copy-count cases below give their fake processes.
        d.executable = dir / "bin" / "corvyn";
        return d;
    }
    fs::path config() const { return dir / "roaming" / "Corvyn"; }
    // Keeps only the message text of the last 100 log entries.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& entry : core::tail_logs(100)) out.push_back(entry.msg);
        return out;
    }
};

TEST_F(Modes, CleanupOfAnEmptyState) {
    EXPECT_EQ(run_cleanup_mode(deps()), 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Uninstall cleanup started",
                                                    "Removed 0 flags file(s), left 0 not written by Corvyn",
                                                    "Restored 0 customised Roblox file(s)"}));
    EXPECT_TRUE(fs::exists(config() / "applied.json"));
    // An empty cleanup also leaves mods-applied.json in the config folder.
    EXPECT_TRUE(fs::exists(config() / "mods-applied.json"));
}

TEST_F(Modes, CleanupRemovesFlagsVersionsAndRestoresTheCap) {
    const fs::path version = dir / "local" / "Roblox" / "Versions" / "version-1";
    fs::create_directories(version);
    flags::Ownership ledger;
    ASSERT_TRUE(flags::apply_flags_to_version(version, {{"FFlagA", "1"}}, ledger, dir / "copies",
                                              *util::system_clock()));
    ASSERT_TRUE(flags::write_ownership_ledger(ledger, config() / "applied.json"));
    fs::create_directories(dir / "local" / "tovel.qem.corvyn" / "cache" / "roblox-versions" / "old");
    fs::create_directories(config());
    std::ofstream(config() / "settings.json") << R"({"originalFpsCap":144})";
    // This placeholder survives, since the cleanup restores 0 customised files.
    std::ofstream(config() / "mods-applied.json") << "kept";
    const fs::path gbs = dir / "local" / "Roblox" / "GlobalBasicSettings_13.xml";
    std::ofstream(gbs) << R"(<roblox><Item><Properties><int name="FramerateCap">240</int></Properties></Item></roblox>)";

    EXPECT_EQ(run_cleanup_mode(deps()), 0);
    const auto lines = messages();
    for (const char* line : {"Removed 1 flags file(s), left 0 not written by Corvyn",
                             "Restored 0 customised Roblox file(s)",
                             "Removed the older Roblox versions Corvyn kept",
                             "Restored Roblox's frame-rate cap to 144"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    EXPECT_FALSE(fs::exists(flags::client_app_settings_path(version)));
    EXPECT_FALSE(fs::exists(dir / "local" / "tovel.qem.corvyn" / "cache" / "roblox-versions"));
    EXPECT_EQ(testing::read_text(config() / "mods-applied.json"), "kept");
    EXPECT_NE(testing::read_text(gbs).find(R"(<int name="FramerateCap">144</int>)"), std::string::npos);
}

TEST_F(Modes, CleanupLeavesTheCapWhileRobloxRuns) {
    fs::create_directories(config());
    std::ofstream(config() / "settings.json") << R"({"originalFpsCap":144})";
    platform::ProcessInfo player;
    player.name = "RobloxPlayerBeta.exe";
    player.pid = 40;
    // A fake player process with pid 40 makes the cleanup skip the cap: only the three summary
    // lines are logged and the file stays as it was.
    processes->set_processes({player});
    const fs::path gbs = dir / "local" / "Roblox" / "GlobalBasicSettings_13.xml";
    fs::create_directories(gbs.parent_path());
    const std::string before = R"(<int name="FramerateCap">240</int>)";
    std::ofstream(gbs) << before;
    EXPECT_EQ(run_cleanup_mode(deps()), 0);
    EXPECT_EQ(messages().size(), 3u);
    EXPECT_EQ(testing::read_text(gbs), before);
}

TEST_F(Modes, RelativeAppDataEndsSilently) {
    env["APPDATA"] = "relative";
    // Logging goes to a separate folder so that messages() still works and can prove that nothing
    // was logged.
    core::init_logging(dir / "other-logs", core::LogLevel::Info);
    EXPECT_EQ(run_cleanup_mode(deps()), 0);
    EXPECT_EQ(run_font_import_mode(std::string("x"), deps()), 1);
    EXPECT_TRUE(messages().empty());
    EXPECT_FALSE(fs::exists(dir / "local" / "tovel.qem.corvyn"));
}

TEST_F(Modes, FontImportRefusals) {
    const struct {
        std::optional<std::string> source;
        int copies_running;
        std::string text;
    } cases[] = {
        {std::nullopt, 1, std::string(kFontImportUsage)},
        {"x.ttf", 2, "Close Corvyn first, then try again."},
        {"x.ttf", 1, "That file can't be read."},
        {"Bloxstrap", 1, "That file can't be read."},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh process list, picked up by the deps() call below.
        processes = std::make_shared<testing::FakeProcesses>();
        std::vector<platform::ProcessInfo> running;
        for (int i = 0; i < c.copies_running; ++i) {
            platform::ProcessInfo copy;
            // One fake copy is not refused, while "corvyn" and "CORVYN" together are, so the
            // upper-case name is counted as a copy too.
            copy.name = i ? "CORVYN" : "corvyn";
            copy.pid = static_cast<uint32_t>(100 + i);
            running.push_back(copy);
        }
        processes->set_processes(running);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_font_import_mode(c.source, deps()), 1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.text + "\n");
        // The stderr text is also logged with the "Font import: " prefix.
        EXPECT_EQ(messages().back(), "Font import: " + c.text);
    }
}

TEST_F(Modes, FontImportKeepsTheFontAndWritesTheRecordWithoutApplying) {
    const fs::path fishstrap = dir / "local/Fishstrap/Modifications/content/fonts/CustomFont.ttf";
    testing::write_text(fishstrap, "OTTO fishstrap");
    testing::write_text(dir / "picked/Mine.otf", "OTTO mine");
    testing::write_text(dir / "picked/web.woff", "wOFF");
    // The source is either a launcher name or a file path; for a file, the label is its stem, so
    // Mine.otf becomes "Mine".
    const struct {
        std::string source;
        std::string label;
        std::string kept;
    } cases[] = {
        {"Fishstrap", "Fishstrap's font", "OTTO fishstrap"},
        {(dir / "picked/Mine.otf").string(), "Mine", "OTTO mine"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_font_import_mode(c.source, deps()), 0) << c.source;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(messages().back(), "Font set to " + c.label + "; it's applied the next time Corvyn starts Roblox");
        EXPECT_EQ(testing::read_text(config() / "mods/content/fonts/CustomFont.ttf"), c.kept);
        EXPECT_NE(testing::read_text(config() / "mods/mods.json").find("\"name\": \"" + c.label + "\""),
                  std::string::npos);
    }
    // Import only records the font; nothing is applied, so no mods-applied.json appears.
    EXPECT_FALSE(fs::exists(config() / "mods-applied.json"));

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_font_import_mode((dir / "picked/web.woff").string(), deps()), 1);
    const std::string web = "That's a web font (.woff). Roblox needs the .ttf or .otf version of the font.";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), web + "\n");
    EXPECT_EQ(messages().back(), "Font import: " + web);
    // After the refused web font, the font imported before it stays.
    EXPECT_EQ(testing::read_text(config() / "mods/content/fonts/CustomFont.ttf"), "OTTO mine");
}

}  // namespace
}  // namespace corvyn::app
