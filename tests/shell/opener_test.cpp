/*
 * Exercises the opener's two gates on a table of inputs. Links in this table pass only with an
 * http or https scheme in any letter case and a host; file, script, ftp and custom schemes, bare
 * paths, an empty host, inner whitespace or line breaks, and empty text are all refused. Folders
 * pass only as existing absolute directories, and reveal takes an existing file.
 */
#include "shell/opener.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvyn::shell {
namespace {

TEST(Opener, OnlyWebLinksOpen) {
    struct Case {
        std::string url;
        bool ok;
    };
    const Case cases[] = {
        {"https://www.roblox.com/games/1818/Classic", true},
        {"http://example.com", true},
        {"HTTPS://Example.com/x?y=1#z", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/x", false},
        {"roblox://placeId=1", false},
        {"/home/me/file.exe", false},
        {"https://", false},
        {"https://exa mple.com", false},
        {"https://example.com/\nx", false},
        {"", false},
    };
    // Each URL is streamed into the failure message, so a failing row names its input.
    for (const auto& c : cases) EXPECT_EQ(check_openable_link(c.url).has_value(), c.ok) << c.url;
}

TEST(Opener, OnlyExistingFoldersOpen) {
    testing::TempDir dir;
    auto file = dir.write("run.sh", "#!/bin/sh\n");
    EXPECT_TRUE(check_openable_folder(dir.path()));
    EXPECT_FALSE(check_openable_folder(file));
    EXPECT_FALSE(check_openable_folder(dir / "missing"));
    // A relative path is expected to be refused.
    EXPECT_FALSE(check_openable_folder("relative/folder"));
    EXPECT_TRUE(check_revealable_entry(file));
    EXPECT_FALSE(check_revealable_entry(dir / "missing"));
}

}  // namespace
}  // namespace corvyn::shell
