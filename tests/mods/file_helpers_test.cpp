/*
 * Exercises the mods file helpers on real files in a temporary directory: parsing and checking
 * accent colours, turning paths into short display names, reading picked images under a size and
 * format limit and keeping a copy of them, finding the game's original files and launcher fonts,
 * and walking the custom files folder. Each test builds its own files first, so the helpers see
 * only what the test wrote.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <string>

#include "mods/custom_files.h"
#include "mods/file_helpers.h"
#include "support/mods_fixture.h"
#include "support/temp_dir.h"

namespace corvyn::mods {
namespace {

namespace fs = std::filesystem;

// Six hex digits pass, with or without one leading '#' and in either case; any other length,
// prefix or non-hex digit gives no colour.
TEST(ModsFileHelpers, ParseHexColor) {
    const std::pair<const char*, std::optional<Rgb>> cases[] = {
        {"#A596FF", Rgb{165, 150, 255}}, {"a596ff", Rgb{165, 150, 255}}, {"#a596f", std::nullopt},
        {"#a596ffff", std::nullopt},      {"+a596f", std::nullopt},        {"#a596fg", std::nullopt},
        {"#abc", std::nullopt},           {"##a596ff", std::nullopt},      {"", std::nullopt},
    };
    for (const auto& [text, colour] : cases) EXPECT_EQ(parse_hex_color(text), colour) << text;
    // No colour at all is accepted as an empty choice, while text that fails to parse, here for
    // one trailing space, is refused with user-facing wording.
    EXPECT_FALSE(validate_accent_color(std::nullopt).value());
    EXPECT_EQ(validate_accent_color("#000001").value(), (Rgb{0, 0, 1}));
    auto refused = validate_accent_color("#a596ff ");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "mods");
    EXPECT_EQ(refused.error().what, "Colours look like #a596ff.");
    EXPECT_EQ(refused.error().why, "The file didn't pass Corvyn's checks.");
}

TEST(ModsFileHelpers, Names) {
    // Names are cut to 80 characters, so a 100-character stem loses its whole extension; a short
    // UTF-8 name keeps it, and an empty path falls back to "file".
    EXPECT_EQ(picked_file_name("/x/" + std::string(100, 'a') + ".png"), std::string(80, 'a'));
    EXPECT_EQ(picked_file_name("/x/\xC3\xA9t\xC3\xA9.png"), "\xC3\xA9t\xC3\xA9.png");
    EXPECT_EQ(picked_file_name(""), "file");
    // A font's label drops only the last extension.
    EXPECT_EQ(font_label_from_path("/x/Mine.otf"), "Mine");
    EXPECT_EQ(font_label_from_path("/x/Comic.Sans.ttf"), "Comic.Sans");
    EXPECT_EQ(font_label_from_path("/x/NoExtension"), "NoExtension");
    EXPECT_EQ(font_label_from_path("/x/" + std::string(100, 'a') + ".ttf"), std::string(80, 'a'));
    EXPECT_EQ(font_label_from_path("/x/"), "file");
    EXPECT_EQ(font_label_from_path(""), "file");
    EXPECT_EQ(file_name_or_unknown("/v/version-1"), "version-1");
    // A byte that is not valid UTF-8, a "." or ".." component, or an empty path all give
    // "unknown".
    for (const char* path : {"/v/\xff", "/v/..", "/v/.", ""}) EXPECT_EQ(file_name_or_unknown(path), "unknown") << path;
}

TEST(ModsFileHelpers, PickedImages) {
    testing::TempDir dir;
    std::string png = testing::solid_png(3, 2, 1, 2, 3);
    // The PNG padded with zeros to exactly kMaxPickedImageBytes is accepted, and one byte more is
    // refused, so the limit includes its own value.
    const std::string padded = png + std::string(kMaxPickedImageBytes - png.size(), '\0');
    testing::write_text(dir / "exact.png", padded);
    testing::write_text(dir / "over.png", padded + "x");
    testing::write_text(dir / "pic.gif", "GIF89a....");
    auto exact = read_picked_image(dir / "exact.png");
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->width, 3u);
    EXPECT_EQ(read_picked_image(dir / "over.png").error(), "Images can be at most 20 MB.");
    EXPECT_EQ(read_picked_image(dir / "pic.gif").error(), "That isn't a PNG, JPEG or WebP image Corvyn can read.");
    EXPECT_EQ(read_picked_image(dir / "none.png").error(), "That file can't be read.");

    testing::write_text(dir / "small.png", png);
    // The picked file is copied under mods/sources/wheel, and kept_source_path later finds that
    // copy by the same name.
    auto kept = read_and_keep_picked_image(dir / "mods", "wheel", dir / "small.png");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->image.width, 3u);
    EXPECT_EQ(testing::read_text(kept->kept), png);
    EXPECT_EQ(kept_source_path(dir / "mods", "wheel"), kept->kept);
    // A refused picture leaves the earlier copy; only a file that can't be read is an io problem.
    const struct {
        const char* file;
        const char* code;
        const char* what;
    } refusals[] = {
        {"over.png", "mods", "Images can be at most 20 MB."},
        {"pic.gif", "mods", "That isn't a PNG, JPEG or WebP image Corvyn can read."},
        {"none.png", "io", "Couldn't read that image."},
    };
    // Each refusal must leave the earlier copy of the small PNG in place.
    for (const auto& r : refusals) {
        auto refused = read_and_keep_picked_image(dir / "mods", "wheel", dir / r.file);
        ASSERT_FALSE(refused) << r.file;
        EXPECT_EQ(refused.error().code, r.code) << r.file;
        EXPECT_EQ(refused.error().what, r.what) << r.file;
        EXPECT_EQ(testing::read_text(dir / "mods/sources/wheel"), png) << r.file;
    }
    // A directory in the place of a kept copy is not reported as one.
    fs::create_directories(dir / "mods/sources/cursor");
    EXPECT_FALSE(kept_source_path(dir / "mods", "cursor"));
}

TEST(ModsFileHelpers, RobloxsOwnFileAndLauncherFonts) {
    testing::TempDir dir;
    testing::write_text(dir / "Versions/version-1/content/a.txt", "current");
    // Backslash separators in the relative path resolve the same as forward slashes; with no kept
    // original, the current version's file is read.
    EXPECT_EQ(read_roblox_own_file(dir / "originals", dir / "Versions/version-1", "content\\a.txt"), "current");
    testing::write_text(dir / "originals/version-1/content/a.txt", "kept");
    // Once originals holds a file for that version folder name, it is preferred to the current
    // one.
    EXPECT_EQ(read_roblox_own_file(dir / "originals", dir / "Versions/version-1", "content/a.txt"), "kept");
    EXPECT_FALSE(read_roblox_own_file(dir / "originals", dir / "Versions/version-1", "content/b.txt"));

    testing::write_text(dir / "Fishstrap/Modifications/content/fonts/CustomFont.ttf", "f");
    fs::create_directories(dir / "Bloxstrap/Modifications/content/fonts/CustomFont.ttf");
    EXPECT_EQ(find_launcher_font(dir.path(), "Fishstrap"), dir / "Fishstrap/Modifications/content/fonts/CustomFont.ttf");
    // The launcher name is matched case-sensitively, and a directory named like the font is not
    // found.
    EXPECT_FALSE(find_launcher_font(dir.path(), "fishstrap"));
    EXPECT_FALSE(find_launcher_font(dir.path(), "Bloxstrap"));
}

TEST(ModsFileHelpers, CustomFilesWalk) {
    testing::TempDir dir;
    const fs::path custom = dir / "custom";
    // A folder that does not exist counts as empty.
    EXPECT_EQ(count_custom_files(custom), 0u);
    testing::write_text(custom / "a/b.txt", "b");
    testing::write_text(custom / "..\\up.txt", "x");
    testing::write_text(custom / ".\\here.txt", "x");
    fs::create_directory_symlink(custom, custom / "a/loop");
    fs::create_symlink(dir / "gone", custom / "dangling");
    // The count is four while the listing holds two: names that become "." or ".." steps once
    // backslashes are read as separators, and the looping directory link, are left out of the
    // list, whose paths use backslashes.
    EXPECT_EQ(count_custom_files(custom), 4u);
    auto files = list_custom_files(custom);
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.relative);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a\\b.txt", "dangling"}));
}

}  // namespace
}  // namespace corvyn::mods
