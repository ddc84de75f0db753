// The built program started with "--cleanup" or "--import-font" under temporary APPDATA and
// LOCALAPPDATA: what it prints, logs and exits with.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "flags/apply.h"
#include "platform/processes.h"
#include "roblox/process.h"
#include "support/fake_roblox.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"
#include "util/time.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;

// The outcome of one program run: the exit code (-1 unless the program exited normally), stderr
// text, and each log line flattened.
struct ProgramRun {
    int code = -1;
    std::string err;
    std::vector<std::string> log;  // "level area: message"
};

// Single quotes keep spaces and shell characters in paths literal inside the shell command.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The name the program's copy runs under in `dir`: another test's run of the program must not
// count as a second copy of this one.
std::string program_name(const testing::TempDir& dir) { return "corvyn-" + dir.path().filename().string(); }

// Copies the built program under a per-directory name and runs it through the shell with a fresh
// APPDATA and LOCALAPPDATA, sending stderr to a file. It then reads every file in the logs folder,
// where each line is one JSON object.
ProgramRun run_program(const testing::TempDir& dir, const std::string& appdata, const std::string& args) {
    const fs::path err = dir / "stderr.txt";
    const fs::path program = dir / program_name(dir);
    fs::copy_file(corvyn::testing::program_path(), program, fs::copy_options::overwrite_existing);
    // Removing XDG_CONFIG_HOME keeps the host's own value out of the program's environment.
    const std::string command = "env -u XDG_CONFIG_HOME APPDATA=" + quoted(appdata) +
                                " LOCALAPPDATA=" + quoted((dir / "local").string()) + " " +
                                quoted(program.string()) + " " + args + " 2>" + quoted(err.string());
    ProgramRun run;
    const int status = std::system(command.c_str());
    // A run ended by a signal has no exit status and is reported as -1.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = testing::read_text(err);
    const fs::path logs = dir / "local" / "tovel.qem.corvyn" / "logs";
    // A run that never created the logs folder yields an empty log.
    if (fs::exists(logs)) {
        for (const auto& file : fs::directory_iterator(logs)) {
            std::istringstream lines(testing::read_text(file.path()));
            for (std::string line; std::getline(lines, line);) {
                // A line that isn't valid JSON makes parse throw, which fails the test.
                auto entry = nlohmann::json::parse(line);
                run.log.push_back(entry["level"].get<std::string>() + " " + entry["area"].get<std::string>() +
                                  ": " + entry["msg"].get<std::string>());
            }
        }
    }
    return run;
}

TEST(ModesProgram, CleanupOfAnEmptyState) {
    testing::TempDir dir;
    const ProgramRun run = run_program(dir, (dir / "roaming").string(), "--cleanup");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.log, (std::vector<std::string>{
                           "INFO cleanup: Uninstall cleanup started",
                           "INFO cleanup: Removed 0 flags file(s), left 0 not written by Corvyn",
                           "INFO cleanup: Restored 0 customised Roblox file(s)"}));
    // Even with nothing to clean, the ledger is written, with an empty files object.
    EXPECT_EQ(nlohmann::json::parse(testing::read_text(dir / "roaming" / "Corvyn" / "applied.json")),
              nlohmann::json({{"files", nlohmann::json::object()}}));
}

// Whether a Roblox player (of any test) runs now.
bool a_player_runs() {
    // This reads the real system process list, so players started by other tests running at the
    // same time count as well.
    auto processes = platform::make_system_processes();
    return !roblox::roblox_player_pids(*processes).empty();
}

// A state with Corvyn's changes in Roblox's folders: flags files it wrote in two version folders
// (one edited since), its kept older versions, and Roblox's own frame-rate cap of 144.
struct ChangedState {
    // Both flags files are written through one ledger. The edited one is then overwritten with
    // "{}", so its ledger entry no longer matches, and the settings record 144 as the original cap
    // while the settings file holds 240.
    explicit ChangedState(const testing::TempDir& dir) {
        const fs::path versions = dir / "local" / "Roblox" / "Versions";
        owned = versions / "version-Owned";
        edited = versions / "version-edited";
        flags::Ownership ledger;
        for (const auto& folder : {owned, edited}) {
            fs::create_directories(folder);
            EXPECT_TRUE(flags::apply_flags_to_version(folder, {{"FFlagA", "1"}}, ledger, dir / "copies",
                                                      *util::system_clock()));
        }
        testing::write_text(flags::client_app_settings_path(edited), "{}");
        EXPECT_TRUE(flags::write_ownership_ledger(ledger, config(dir) / "applied.json"));
        testing::write_text(config(dir) / "settings.json", R"({"originalFpsCap":144})");
        kept_versions = dir / "local" / "tovel.qem.corvyn" / "cache" / "roblox-versions";
        testing::write_text(kept_versions / "version-old" / "RobloxPlayerBeta.exe", "");
        gbs = dir / "local" / "Roblox" / "GlobalBasicSettings_13.xml";
        testing::write_text(gbs, kGbs);
    }
    static fs::path config(const testing::TempDir& dir) { return dir / "roaming" / "Corvyn"; }
    // An unchanged file, byte for byte, means the cleanup left the cap alone.
    static constexpr const char* kGbs =
        R"(<roblox><Item class="UserGameSettings"><Properties><int name="FramerateCap">240</int></Properties></Item></roblox>)";
    fs::path owned, edited, kept_versions, gbs;
};

// The cleanup leaves the cap alone while any player runs on the machine, and other suites start
// fake players: this suite runs with no other beside it.
TEST(ModesProgramAlone, CleanupUndoesCorvynsChanges) {
    // Another test's fake player would rightly keep the cap untouched: run when none is seen.
    ProgramRun run;
    std::optional<testing::TempDir> dir;
    std::optional<ChangedState> state;
    // Up to three attempts, each with a fresh directory and state, each starting only after no
    // player has been seen for up to 60 s.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(testing::eventually([] { return !a_player_runs(); }, std::chrono::seconds(60)));
        state.reset();
        dir.emplace();
        state.emplace(*dir);
        run = run_program(*dir, (*dir / "roaming").string(), "--cleanup");
        // A player seen during the run may be gone by now: an untouched cap is tried again
        // (a cleanup that never restores it fails all three).
        const bool cap_left_for_a_player = testing::read_text(state->gbs) == ChangedState::kGbs;
        if (!cap_left_for_a_player) break;
    }
    const fs::path owned = state->owned, edited = state->edited;
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    // The flags.apply line for the owned file comes before the cleanup summary, and the edited
    // file counts as "not written by Corvyn".
    EXPECT_EQ(run.log, (std::vector<std::string>{
                           "INFO cleanup: Uninstall cleanup started",
                           "INFO flags.apply: Removed " + flags::client_app_settings_path(owned).string(),
                           "INFO cleanup: Removed 1 flags file(s), left 1 not written by Corvyn",
                           "INFO cleanup: Restored 0 customised Roblox file(s)",
                           "INFO cleanup: Removed the older Roblox versions Corvyn kept",
                           "INFO roblox.gbs: Set Roblox FramerateCap Some(240) -> 144",
                           "INFO cleanup: Restored Roblox's frame-rate cap to 144"}));
    EXPECT_FALSE(fs::exists(flags::client_app_settings_path(owned)));
    EXPECT_EQ(testing::read_text(flags::client_app_settings_path(edited)), "{}");
    const auto ledger = nlohmann::json::parse(testing::read_text(ChangedState::config(*dir) / "applied.json"));
    // Only the edited file's entry stays in the ledger.
    ASSERT_EQ(ledger["files"].size(), 1u);
    EXPECT_NE(ledger["files"].begin().key().find("version-edited"), std::string::npos);
    EXPECT_FALSE(fs::exists(state->kept_versions));
    EXPECT_NE(testing::read_text(state->gbs).find(R"(<int name="FramerateCap">144</int>)"),
              std::string::npos);
}

TEST(ModesProgram, CleanupLeavesTheCapWhileAPlayerRuns) {
    testing::TempDir dir;
    ChangedState state(dir);
    testing::FakeRoblox roblox;
    const fs::path player = roblox.install_player() / "RobloxPlayerBeta.exe";
    // The fake player is spawned and confirmed running before the cleanup, and it is killed and
    // reaped only after the cleanup ends.
    const int pid = testing::FakeRoblox::spawn(player, {}, player.parent_path());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(roblox.wait_for_run(player));
    const ProgramRun run = run_program(dir, (dir / "roaming").string(), "--cleanup");
    ::kill(pid, SIGKILL);
    testing::FakeRoblox::wait_exit(pid, std::chrono::seconds(5));
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(testing::read_text(state.gbs), ChangedState::kGbs);
    ASSERT_FALSE(run.log.empty());
    // Removing the kept versions is the last step logged, and no line mentions the cap.
    EXPECT_EQ(run.log.back(), "INFO cleanup: Removed the older Roblox versions Corvyn kept");
    for (const auto& line : run.log)
        EXPECT_TRUE(line.find("frame-rate") == std::string::npos && line.find("FramerateCap") == std::string::npos)
            << line;
}

TEST(ModesProgram, FontImportRefusesAndWinsOverCleanup) {
    const std::string usage = "Usage: Corvyn --import-font <font file | Fishstrap | Bloxstrap>";
    const struct {
        std::string args;
        std::string text;
    } cases[] = {
        {"--import-font", usage},
        {"--import-font x.ttf --cleanup", "That file can't be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        testing::TempDir dir;
        const ProgramRun run = run_program(dir, (dir / "roaming").string(), c.args);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, c.text + "\n");
        // Each refusal goes to stderr with a newline and is logged once as a WARN line with the
        // "Font import: " prefix.
        EXPECT_EQ(run.log, (std::vector<std::string>{"WARN customize: Font import: " + c.text}));
    }
}

TEST(ModesProgram, FontImportFromAnotherLauncherAndAWebFont) {
    testing::TempDir dir;
    const fs::path fishstrap = dir / "local/Fishstrap/Modifications/content/fonts/CustomFont.ttf";
    // The explicit length of 14 keeps the embedded zero bytes that a C-string constructor would
    // stop at.
    testing::write_text(fishstrap, std::string("\0\1\0\0 fishstrap", 14));
    ProgramRun run = run_program(dir, (dir / "roaming").string(), "--import-font Fishstrap");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.log, (std::vector<std::string>{
                           "INFO customize: Font set to Fishstrap's font; it's applied the next time Corvyn starts Roblox"}));
    const fs::path mods = dir / "roaming/Corvyn/mods";
    // The font is copied byte for byte into the mods folder, and mods.json records its display
    // name.
    EXPECT_EQ(testing::read_text(mods / "content/fonts/CustomFont.ttf"), testing::read_text(fishstrap));
    EXPECT_EQ(nlohmann::json::parse(testing::read_text(mods / "mods.json"))["font"],
              nlohmann::json({{"name", "Fishstrap's font"}}));

    testing::TempDir web_dir;
    testing::write_text(web_dir / "web.woff", "wOFF web font");
    run = run_program(web_dir, (web_dir / "roaming").string(), "--import-font " + quoted((web_dir / "web.woff").string()));
    const std::string text = "That's a web font (.woff). Roblox needs the .ttf or .otf version of the font.";
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, text + "\n");
    EXPECT_EQ(run.log, (std::vector<std::string>{"WARN customize: Font import: " + text}));
    // The refused web font leaves no mods.json behind.
    EXPECT_FALSE(fs::exists(web_dir / "roaming/Corvyn/mods/mods.json"));
}

TEST(ModesProgram, FontImportWhileAnotherCopyRuns) {
    testing::TempDir dir;
    // Any program running under the copy's file name counts as another copy.
    const fs::path other = dir / "other" / program_name(dir);
    fs::create_directories(other.parent_path());
    fs::copy_file("/bin/sleep", other);
    // It sleeps for 60 s and is killed as soon as the run ends.
    const int pid = testing::FakeRoblox::spawn(other, {"60"}, dir.path());
    ASSERT_GT(pid, 0);
    const ProgramRun run = run_program(dir, (dir / "roaming").string(), "--import-font x.ttf");
    ::kill(pid, SIGKILL);
    testing::FakeRoblox::wait_exit(pid, std::chrono::seconds(5));
    const std::string text = "Close Corvyn first, then try again.";
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, text + "\n");
    EXPECT_EQ(run.log, (std::vector<std::string>{"WARN customize: Font import: " + text}));
}

TEST(ModesProgram, RelativeAppDataEndsSilently) {
    const struct {
        std::string args;
        int code;
    } cases[] = {{"--cleanup", 0}, {"--import-font x.ttf", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        testing::TempDir dir;
        const ProgramRun run = run_program(dir, "relative", c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.log.empty());
        EXPECT_FALSE(fs::exists(dir / "local" / "tovel.qem.corvyn"));
    }
}

}  // namespace
}  // namespace corvyn
