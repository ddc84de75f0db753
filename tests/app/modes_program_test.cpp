// The built program started with "--cleanup" or "--import-font" under temporary APPDATA and
// LOCALAPPDATA: what it prints, logs and exits with.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int code = -1;
    std::string err;
    std::vector<std::string> log;  // "level area: message"
};

std::string quoted(const std::string& text) { return "'" + text + "'"; }

ProgramRun run_program(const testing::TempDir& dir, const std::string& appdata, const std::string& args) {
    const fs::path err = dir / "stderr.txt";
    // A copy under a name of its own: another test's run of the program must not count as a
    // second copy of this one.
    const fs::path program = dir / ("corvyn-" + dir.path().filename().string());
    fs::copy_file(CORVYN_PROGRAM_PATH, program, fs::copy_options::overwrite_existing);
    const std::string command = "env -u XDG_CONFIG_HOME APPDATA=" + quoted(appdata) +
                                " LOCALAPPDATA=" + quoted((dir / "local").string()) + " " +
                                quoted(program.string()) + " " + args + " 2>" + quoted(err.string());
    ProgramRun run;
    const int status = std::system(command.c_str());
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = testing::read_text(err);
    const fs::path logs = dir / "local" / "tovel.qem.corvyn" / "logs";
    if (fs::exists(logs)) {
        for (const auto& file : fs::directory_iterator(logs)) {
            std::istringstream lines(testing::read_text(file.path()));
            for (std::string line; std::getline(lines, line);) {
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
    EXPECT_EQ(nlohmann::json::parse(testing::read_text(dir / "roaming" / "Corvyn" / "applied.json")),
              nlohmann::json({{"files", nlohmann::json::object()}}));
}

TEST(ModesProgram, FontImportRefusesAndWinsOverCleanup) {
    const std::string usage = "Usage: Corvyn --import-font <font file | Fishstrap | Bloxstrap>";
    const struct {
        std::string args;
        std::string text;
    } cases[] = {
        {"--import-font", usage},
        {"--import-font x.ttf --cleanup", "Font import isn't available yet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        testing::TempDir dir;
        const ProgramRun run = run_program(dir, (dir / "roaming").string(), c.args);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, c.text + "\n");
        EXPECT_EQ(run.log, (std::vector<std::string>{"WARN customize: Font import: " + c.text}));
    }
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
