/*
 * Tests resolve_folders, which picks the config, backups, logs and cache folders from an
 * environment lookup and the executable's location, together with roblox_local_app_data,
 * executable_path and create_folders. env_of turns a map into the EnvLookup callable, so each case
 * runs against a made-up environment. A regular file named "portable" beside the executable puts
 * every folder under a "data" folder there and skips the environment. Otherwise APPDATA and
 * LOCALAPPDATA come first, then the XDG variables, then HOME; a set but relative value is an error
 * instead of a fallback.
 */
#include "app/folders.h"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.h"

namespace corvyn::app {
namespace {

namespace fs = std::filesystem;

// A missing key gives nullopt, while a present key returns its text even when empty, so the code
// under test decides what "" means.
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(Folders, InstalledFoldersComeFromAppDataAndLocalAppData) {
    testing::TempDir dir;
    // XDG_CONFIG_HOME is set but unused, which shows that APPDATA and LOCALAPPDATA take
    // precedence.
    auto folders = resolve_folders(env_of({{"APPDATA", "/r/roam"}, {"LOCALAPPDATA", "/r/local"},
                                           {"XDG_CONFIG_HOME", "/x/config"}}),
                                   dir / "corvyn");
    ASSERT_TRUE(folders) << folders.error().text;
    // Config and backups come from APPDATA, while logs and cache come from LOCALAPPDATA under a
    // different folder name.
    EXPECT_EQ(*folders, (AppFolders{"/r/roam/Corvyn", "/r/roam/Corvyn/backups",
                                    "/r/local/tovel.qem.corvyn/logs",
                                    "/r/local/tovel.qem.corvyn/cache", false}));
}

TEST(Folders, UnsetVariablesFallBackToTheXdgFolders) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::string config;
        std::string logs;
    };
    // With only HOME=/home/u, config becomes /home/u/.config/Corvyn and logs
    // /home/u/.local/share/tovel.qem.corvyn/logs.
    const Case cases[] = {
        {{{"HOME", "/home/u"}}, "/home/u/.config/Corvyn", "/home/u/.local/share/tovel.qem.corvyn/logs"},
        {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}},
         "/c/Corvyn", "/d/tovel.qem.corvyn/logs"},
        // A relative XDG value is ignored; an empty Windows variable counts as unset.
        {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}, {"APPDATA", ""}, {"LOCALAPPDATA", "/l"}},
         "/home/u/.config/Corvyn", "/l/tovel.qem.corvyn/logs"},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        auto folders = resolve_folders(env_of(c.vars), dir / "corvyn");
        ASSERT_TRUE(folders) << folders.error().text;
        EXPECT_EQ(folders->config, fs::path(c.config));
        EXPECT_EQ(folders->logs, fs::path(c.logs));
        EXPECT_FALSE(folders->portable);
    }
}

// A set but relative value does not fall back to HOME or XDG. A drive-letter path is not absolute
// to std::filesystem here, so it fails like a relative one.
TEST(Folders, ASetVariableThatIsNotAbsoluteIsAnError) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::string error;
    };
    // In the last case config resolves from XDG_CONFIG_HOME, but logs have neither LOCALAPPDATA,
    // XDG_DATA_HOME nor HOME, so the error names LOCALAPPDATA.
    const Case cases[] = {
        {{{"APPDATA", "relative/roam"}, {"LOCALAPPDATA", "/l"}, {"HOME", "/home/u"}},
         "APPDATA is not set"},
        {{{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}, {"HOME", "/home/u"}}, "APPDATA is not set"},
        {{{"APPDATA", "/a"}, {"LOCALAPPDATA", "local"}, {"HOME", "/home/u"}},
         "LOCALAPPDATA is not set"},
        // Both wrong: APPDATA is read first.
        {{{"APPDATA", "a"}, {"LOCALAPPDATA", "b"}}, "APPDATA is not set"},
        // Nothing to fall back to.
        {{}, "APPDATA is not set"},
        {{{"HOME", "relative-home"}}, "APPDATA is not set"},
        {{{"XDG_CONFIG_HOME", "/c"}}, "LOCALAPPDATA is not set"},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        auto folders = resolve_folders(env_of(c.vars), dir / "corvyn");
        ASSERT_FALSE(folders);
        EXPECT_EQ(folders.error().text, c.error);
    }
}

TEST(Folders, APortableFileBesideTheExecutableMovesEverythingUnderData) {
    testing::TempDir dir;
    dir.write("portable", "");
    // The environment is not consulted, so even a broken one works.
    auto folders = resolve_folders(env_of({{"APPDATA", "relative"}}), dir / "corvyn");
    ASSERT_TRUE(folders) << folders.error().text;
    // The data folder sits beside the executable, in the executable path's parent.
    fs::path data = dir.path() / "data";
    EXPECT_EQ(*folders,
              (AppFolders{data / "config", data / "backups", data / "logs", data / "cache", true}));
}

TEST(Folders, APortableFolderIsNotTheMarker) {
    testing::TempDir dir;
    // Only a regular file counts as the marker; a directory with that name is ignored.
    fs::create_directories(dir / "portable");
    auto folders = resolve_folders(env_of({{"HOME", "/home/u"}}), dir / "corvyn");
    ASSERT_TRUE(folders) << folders.error().text;
    EXPECT_FALSE(folders->portable);
    EXPECT_EQ(folders->config, fs::path("/home/u/.config/Corvyn"));
}

TEST(Folders, AnExecutableWithoutParentIsAnError) {
    // "/" has no parent directory to look for the marker in.
    auto folders = resolve_folders(env_of({{"HOME", "/home/u"}}), "/");
    ASSERT_FALSE(folders);
    EXPECT_EQ(folders.error().text, "executable has no parent directory");
}

// The test binary itself must resolve to its own file.
TEST(Folders, TheRunningProcessResolvesFromItsOwnExecutable) {
    auto exe = platform::executable_path();
    ASSERT_TRUE(exe) << exe.error().text;
    EXPECT_EQ(exe->filename(), "corvyn-tests");
    EXPECT_TRUE(fs::is_regular_file(*exe));
}

// The same absolute-value rule applies, but here the error is a plain string rather than an object
// with .text, and an empty environment has no value at all.
TEST(Folders, RobloxLocalAppDataFollowsTheSameRule) {
    EXPECT_EQ(roblox_local_app_data(env_of({{"LOCALAPPDATA", "/l"}})).value(), fs::path("/l"));
    EXPECT_EQ(roblox_local_app_data(env_of({{"HOME", "/home/u"}})).value(),
              fs::path("/home/u/.local/share"));
    EXPECT_EQ(roblox_local_app_data(env_of({{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}})).value(),
              fs::path("/d"));
    auto relative = roblox_local_app_data(env_of({{"LOCALAPPDATA", "x"}, {"HOME", "/h"}}));
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "%LOCALAPPDATA% isn't set");
    EXPECT_FALSE(roblox_local_app_data(env_of({})));
}

TEST(Folders, CreateFoldersMakesAllFourWithParents) {
    testing::TempDir dir;
    // The backups folder is nested inside config, so it is created after its parent.
    AppFolders folders{dir / "a/b/config", dir / "a/b/config/backups", dir / "c/logs",
                       dir / "c/cache", false};
    ASSERT_TRUE(create_folders(folders));
    for (const auto& f : {folders.config, folders.backups, folders.logs, folders.cache})
        EXPECT_TRUE(fs::is_directory(f)) << f;
    // Running again over existing folders is fine.
    EXPECT_TRUE(create_folders(folders));
}

TEST(Folders, CreateFoldersStopsAtTheFirstFailure) {
    testing::TempDir dir;
    // A regular file stands where the config folder should be, so the first creation fails.
    dir.write("config", "a file where the folder should be");
    AppFolders folders{dir / "config", dir / "config/backups", dir / "logs", dir / "cache", false};
    auto result = create_folders(folders);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().text.empty());
    // Logs is never created, which proves the function stops at the first failure instead of
    // carrying on.
    EXPECT_FALSE(fs::exists(dir / "logs"));
}

}  // namespace
}  // namespace corvyn::app
