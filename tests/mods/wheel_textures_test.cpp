/*
 * Checks the emote wheel textures from file layout to finished sets. It covers the backslash
 * paths, the centred square crop and the darkening with rounded corners, plus full builds from a
 * style or from a picture. The builds go into a temporary mods folder and are read back through
 * emote_files and decode_image. The last test shows that a refused style, a missing or refused
 * picture and a failed write all leave the earlier eighteen files byte for byte and remove the
 * staging folder.
 */
#include "mods/wheel_textures.h"

#include <gtest/gtest.h>

#include <map>

#include "mods/image_codec.h"
#include "mods/picture_fixtures.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace corvyn::mods {
namespace {

namespace fs = std::filesystem;
using corvyn::testing::FileFaults;
using corvyn::testing::TempDir;
using testing::flat_image;
using testing::pixel;
using Px = std::vector<std::uint8_t>;

// Every file under the mods folder's Emotes folder, by path relative to it, with its bytes.
std::map<std::string, std::string> emote_files(const fs::path& mods) {
    // Returns an empty map when the Emotes folder doesn't exist, so "nothing written" compares as
    // an empty set.
    std::map<std::string, std::string> files;
    const fs::path folder = mods / "content/textures/ui/Emotes";
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = corvyn::testing::read_text(entry.path());
    return files;
}

// The picture is copied into the lambda and returned for any path, so no file is needed.
PictureReader reader_of(RgbaImage picture) {
    return [picture](const fs::path&) -> tl::expected<RgbaImage, std::string> { return picture; };
}

// Style builds must never read a picture; a call fails the test instead of returning quietly.
const PictureReader kNoReader = [](const fs::path&) -> tl::expected<RgbaImage, std::string> {
    ADD_FAILURE() << "a style build read a picture";
    return tl::unexpected(std::string("unused"));
};

TEST(WheelTextures, RelativePathsFollowTheLayout) {
    // The size folder and file name follow the Emotes folder, and the suffix goes before ".png".
    EXPECT_EQ(wheel_texture_relative_path("Large", "SelectedGradient", "@2x"),
              "content\\textures\\ui\\Emotes\\Large\\SelectedGradient@2x.png");
    EXPECT_EQ(wheel_texture_relative_path("Small", "CircleBackground", ""),
              "content\\textures\\ui\\Emotes\\Small\\CircleBackground.png");
}

TEST(WheelTextures, CropTakesTheCentredSquareRoundingTheStartDown) {
    struct Case {
        std::uint32_t w, h, x0, y0;
    };
    // The start is (long side − short side) / 2 rounded down: 999 − 500 = 499 gives 249, 1000
    // gives 250, and a square starts at 0.
    const Case cases[] = {{999, 500, 249, 0}, {1000, 500, 250, 0}, {500, 999, 0, 249}, {7, 7, 0, 0}};
    for (const auto& c : cases) {
        RgbaImage picture(c.w, c.h);
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x) {
                // Each pixel stores the low bytes of x and y and the high byte of x, so comparing
                // pixels shows where the crop began.
                picture.at(x, y)[0] = static_cast<std::uint8_t>(x), picture.at(x, y)[1] = static_cast<std::uint8_t>(y);
                picture.at(x, y)[2] = static_cast<std::uint8_t>(x >> 8), picture.at(x, y)[3] = 255;
            }
        const std::uint32_t m = std::min(c.w, c.h);
        const RgbaImage square = crop_to_square(picture, m);  // same side: no resampling
        ASSERT_EQ(square.width, m);
        EXPECT_EQ(pixel(square, 0, 0), pixel(picture, c.x0, c.y0)) << c.w << "x" << c.h;
        EXPECT_EQ(pixel(square, m - 1, m - 1), pixel(picture, c.x0 + m - 1, c.y0 + m - 1));
    }
    // A smaller target side crops and then resamples to that side.
    EXPECT_EQ(crop_to_square(flat_image(999, 500, 1, 2, 3), 300).width, 300u);
}

TEST(WheelTextures, DarkenAndRoundAtSide300) {
    struct Case {
        int dim;
        std::uint32_t x, y;
        Px result;
    };
    // Dim 30 keeps 70 %: 200, 100, 51 become 140, 70, 36 (35.7 rounded). Dim 80 gives 40, 20, 10.
    // Corners turn clear, and edge midpoints are half covered at 127.
    const Case cases[] = {
        {0, 150, 150, {200, 100, 51, 255}},  {30, 150, 150, {140, 70, 36, 255}},
        {80, 150, 150, {40, 20, 10, 255}},   {95, 150, 150, {40, 20, 10, 255}},  // stored as 80
        {0, 0, 0, {200, 100, 51, 0}},        {0, 299, 299, {200, 100, 51, 0}},   // corners cut away
        {0, 150, 0, {200, 100, 51, 127}},    {0, 299, 150, {200, 100, 51, 127}}, // the soft edge
        {0, 150, 1, {200, 100, 51, 255}},
    };
    for (const auto& c : cases) {
        RgbaImage picture = flat_image(300, 300, 200, 100, 51);
        darken_and_round(picture, c.dim);
        EXPECT_EQ(pixel(picture, c.x, c.y), c.result) << "dim " << c.dim << " at " << c.x << "," << c.y;
    }
}

TEST(WheelTextures, AStyleWritesEighteenTexturesAndAPictureNineReplacingThem) {
    TempDir mods;
    // With the flag true a style writes CircleBackground and SegmentedCircle for every size and
    // suffix: 18 files.
    ASSERT_TRUE(build_wheel_textures(mods.path(), WheelTextureSource::of_style("dusk"), kNoReader, true, 30));
    auto files = emote_files(mods.path());
    ASSERT_EQ(files.size(), 18u);
    for (const auto& size : kWheelSizes)
        for (const auto& suffix : kWheelSuffixes)
            for (const char* name : {"CircleBackground", "SegmentedCircle"}) {
                const std::string key = std::string(size.name) + "/" + name + std::string(suffix.suffix) + ".png";
                ASSERT_TRUE(files.count(key)) << key;
                auto image = decode_image(files[key]);
                ASSERT_TRUE(image);
                // Each side is the size's base side times the suffix scale.
                EXPECT_EQ(image->width, size.base_side * suffix.scale) << key;
                EXPECT_EQ(image->height, size.base_side * suffix.scale) << key;
            }

    // A picture build with the flag false leaves only the nine SegmentedCircle files, replacing
    // the earlier eighteen.
    ASSERT_TRUE(build_wheel_textures(mods.path(), WheelTextureSource::of_picture(fs::path("picked")),
                                     reader_of(flat_image(900, 600, 250, 250, 250)), false, 80));
    files = emote_files(mods.path());
    ASSERT_EQ(files.size(), 9u);
    for (const auto& [key, bytes] : files) EXPECT_NE(key.find("SegmentedCircle"), std::string::npos) << key;
    // Darkened to 20 % under the overlay, round, and nothing left of the staging.
    const RgbaImage small = *decode_image(files["Small/SegmentedCircle.png"]);
    EXPECT_EQ(small.at(0, 0)[3], 0);
    // Dim 80 leaves 20 %: 250 becomes about 50, under 60.
    EXPECT_LT(small.at(150, 150)[0], 60);
    EXPECT_EQ(small.at(150, 150)[3], 255);
    std::vector<std::string> top;
    // Only "content" stays at the top of the mods folder, so the staging folder is removed.
    for (const auto& entry : fs::directory_iterator(mods.path())) top.push_back(entry.path().filename());
    EXPECT_EQ(top, std::vector<std::string>{"content"});
}

TEST(WheelTextures, RefusalsAndFailuresLeaveThePreviousSetWhole) {
    TempDir mods;
    ASSERT_TRUE(build_wheel_textures(mods.path(), WheelTextureSource::of_style("minimal"), kNoReader, true, 30));
    const auto before = emote_files(mods.path());
    ASSERT_EQ(before.size(), 18u);

    // Style ids are case-sensitive, so "Dusk" is refused.
    auto unknown = build_wheel_textures(mods.path(), WheelTextureSource::of_style("Dusk"), kNoReader, true, 30);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Unknown emote wheel style.");

    auto no_picture = build_wheel_textures(mods.path(), WheelTextureSource::of_picture(std::nullopt), kNoReader, true, 30);
    ASSERT_FALSE(no_picture);
    EXPECT_EQ(no_picture.error(), "Choose an image.");

    const PictureReader refusing = [](const fs::path&) -> tl::expected<RgbaImage, std::string> {
        // The reader's message is passed through unchanged.
        return tl::unexpected(std::string("Images can be at most 20 MB."));
    };
    auto refused = build_wheel_textures(mods.path(), WheelTextureSource::of_picture(fs::path("big")), refusing, true, 30);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Images can be at most 20 MB.");

    {
        FileFaults faults;
        // Failing one write with storage full must undo the whole "glass" build.
        faults.fail(util::FileOp::Write, "Large/SegmentedCircle@2x.png", util::IoKind::StorageFull);
        auto failed = build_wheel_textures(mods.path(), WheelTextureSource::of_style("glass"), kNoReader, true, 30);
        ASSERT_FALSE(failed);
        EXPECT_GT(faults.hits(), 0);
    }
    // The "minimal" set is still there byte for byte, and no staging folder is left.
    EXPECT_EQ(emote_files(mods.path()), before);
    EXPECT_FALSE(fs::exists(mods / ".wheel-staging"));
}

}  // namespace
}  // namespace corvyn::mods
