/*
 * Tests the autostart helpers for the Linux desktop entry. The covered steps are quoting Exec
 * arguments, building the Exec line with the string-value escapes, and choosing the autostart
 * folder from XDG_CONFIG_HOME, HOME or the account's home. Writing and removing the entry file is
 * checked last.
 */
#include "shell/autostart.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "support/temp_dir.h"

namespace corvyn::shell {
namespace {

TEST(Autostart, ExecArgumentsAreQuotedOnlyWhenNeeded) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"/usr/bin/corvyn", "/usr/bin/corvyn"},
        {"--autostart", "--autostart"},
        {"", "\"\""},
        {"/home/me/My Apps/corvyn", "\"/home/me/My Apps/corvyn\""},
        {"a\"b", "\"a\\\"b\""},
        {"$HOME", "\"\\$HOME\""},
        {"`x`", "\"\\`x\\`\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"it's", "\"it's\""},
        {"50%", "50%%"},
        {"100% done", "\"100%% done\""},
        {"a;b|c&d", "\"a;b|c&d\""},
        {"~/x", "\"~/x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.in), c.out) << c.in;
}

TEST(Autostart, ExecLineAppliesTheStringEscapesOverTheQuoting) {
    // Arguments are joined with single spaces after the program path.
    EXPECT_EQ(desktop_exec_line("/opt/Corvyn/corvyn", {"--autostart"}), "/opt/Corvyn/corvyn --autostart");
    // The quoting rule makes \ into \\, and the string-value rule writes each of those twice.
    EXPECT_EQ(desktop_exec_line("/opt/odd\\dir/corvyn", {"--autostart"}),
              "\"/opt/odd\\\\\\\\dir/corvyn\" --autostart");
    // The newline forces quoting, and the string escape writes it as backslash-n. An empty
    // argument list leaves only the program.
    EXPECT_EQ(desktop_exec_line("/opt/two\nlines/corvyn", {}), "\"/opt/two\\nlines/corvyn\"");
}

TEST(Autostart, FolderIsAlwaysAFullPath) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::optional<std::filesystem::path> account_home;
        std::optional<std::string> folder;  // none: refused
    };
    // XDG_CONFIG_HOME counts only when it is absolute. Otherwise HOME/.config is used if HOME is
    // absolute, with an empty or relative HOME ignored, and the account home is the last resort.
    // When none of these applies, the result is an error.
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/me"}}, "/home/db", "/cfg/autostart"},
        {{{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/me"}}, "/home/db", "/home/me/.config/autostart"},
        {{{"HOME", "/home/me"}}, "/home/db", "/home/me/.config/autostart"},
        {{}, "/home/db", "/home/db/.config/autostart"},
        {{{"HOME", ""}}, "/home/db", "/home/db/.config/autostart"},
        {{{"HOME", "me"}}, "/home/db", "/home/db/.config/autostart"},
        {{}, std::nullopt, std::nullopt},
        {{{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "me"}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The lookup reads from the case's map and returns nullopt for names the map lacks.
        platform::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        // The second argument supplies the account home, so these rows do not depend on the real
        // user database.
        auto dir = default_autostart_dir(env, [&] { return c.account_home; });
        std::string label = c.env.count("HOME") ? c.env.at("HOME") : "(no HOME)";
        if (c.folder) {
            ASSERT_TRUE(dir) << label << ": " << dir.error();
            EXPECT_EQ(dir->string(), *c.folder) << label;
        } else {
            ASSERT_FALSE(dir) << label << ": " << dir->string();
            // A refusal must say it could not find a home folder.
            EXPECT_NE(dir.error().find("home folder"), std::string::npos) << dir.error();
        }
    }
    // With no HOME at all, the user database's entry for this process decides.
    auto from_database = default_autostart_dir([](std::string_view) { return std::nullopt; });
    auto account = platform::account_home_folder();
    ASSERT_EQ(from_database.has_value(), account.has_value());
    if (account) {
        EXPECT_EQ(from_database->string(), (*account / ".config" / "autostart").string());
    }
}

TEST(Autostart, EntryIsWrittenAndRemoved) {
    testing::TempDir dir;
    // Neither config nor autostart exists in the fresh temp dir, so enabling the entry must create
    // both folders.
    const auto autostart = dir / "config" / "autostart";
    EXPECT_EQ(autostart_entry_exists(autostart), false);
    ASSERT_TRUE(set_autostart_entry(autostart, true, "Corvyn", "/opt/My Corvyn/corvyn", {"--autostart"}));
    EXPECT_EQ(autostart_entry_exists(autostart), true);
    // The entry's file name is fixed, and the install path with a space is quoted in Exec.
    EXPECT_EQ(testing::read_text(autostart / "corvyn.desktop"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=Corvyn\n"
              "Exec=\"/opt/My Corvyn/corvyn\" --autostart\n"
              "Terminal=false\n"
              "StartupNotify=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    // Disabling deletes the file. The name and command passed along play no part in removal.
    ASSERT_TRUE(set_autostart_entry(autostart, false, "Corvyn", "/opt/corvyn", {}));
    EXPECT_EQ(autostart_entry_exists(autostart), false);
    // Turning off what is already off succeeds.
    EXPECT_TRUE(set_autostart_entry(autostart, false, "Corvyn", "/opt/corvyn", {}));
}

}  // namespace
}  // namespace corvyn::shell
