/*
 * Checks the path text rules for both styles. Windows keys and comparisons fold case, non-ASCII
 * letters included, and ignore a trailing separator. Posix keeps case so that a key still names
 * its file. Each style recognises only its own absolute forms.
 */
#include "platform/path_rules.h"

#include <gtest/gtest.h>

namespace corvyn::platform {
namespace {

TEST(PathRules, WindowsRulesFoldCaseAndTrailingSeparators) {
    EXPECT_EQ(path_key_lowercase("C:\\Users\\ÄBC\\Versions", PathStyle::Windows),
              "c:\\users\\äbc\\versions");
    EXPECT_EQ(unicode_lower("ΟΔΟΣ"), "οδος");
    EXPECT_TRUE(paths_equal_loose("C:\\Roblox\\Versions\\", "c:\\roblox\\versions", PathStyle::Windows));
    // Backslash and slash are not taken as the same separator.
    EXPECT_FALSE(paths_equal_loose("C:\\a\\b", "C:/a/b", PathStyle::Windows));
    EXPECT_TRUE(is_absolute_path_text("D:\\Games", PathStyle::Windows));
    EXPECT_TRUE(is_absolute_path_text("\\\\server\\share", PathStyle::Windows));
    EXPECT_FALSE(is_absolute_path_text("Games\\Roblox", PathStyle::Windows));
    EXPECT_FALSE(is_absolute_path_text("/home/x", PathStyle::Windows));
}

TEST(PathRules, PosixRulesKeepCaseSoKeysFindTheirFiles) {
    EXPECT_EQ(path_key_lowercase("/home/u/Roblox/Versions", PathStyle::Posix), "/home/u/Roblox/Versions");
    EXPECT_TRUE(paths_equal_loose("/a/B/", "/a/B", PathStyle::Posix));
    EXPECT_FALSE(paths_equal_loose("/a/B", "/a/b", PathStyle::Posix));
    // The root alone still equals itself.
    EXPECT_TRUE(paths_equal_loose("/", "/", PathStyle::Posix));
    EXPECT_TRUE(is_absolute_path_text("/opt/roblox", PathStyle::Posix));
    EXPECT_FALSE(is_absolute_path_text("C:\\Roblox", PathStyle::Posix));
    EXPECT_EQ(native_path_style(), PathStyle::Posix);
}

}  // namespace
}  // namespace corvyn::platform
