// The picture and font makers on a state built as the program builds it.

#include <gtest/gtest.h>

#include <map>

#include "app/app_state.h"
#include "mods/customisations.h"
#include "mods/customize.h"
#include "mods/image_codec.h"
#include "support/mods_fixture.h"
#include "support/state_fixture.h"

namespace corvyn::mods {
namespace {

namespace fs = std::filesystem;

// A picture wheel left in the older layout is rebuilt before the apply: the stale files are
// removed, and the full set is drawn again at each size.
TEST(PictureWheelRebuild, AnOlderLayoutIsMadeAgainBeforeTheApply) {
    testing::StateFixture f;
    const fs::path version = f.add_roblox_version("version-0123456789abcdef");
    const auto roblox = testing::write_mods_version_fixture(version);
    f.redetect();
    const fs::path mods = f.state->mods.paths.mods;
    const fs::path emotes = mods / "content/textures/ui/Emotes";
    // The wheel's source picture is kept under sources in the mods folder.
    testing::write_text(mods / "sources/wheel", testing::solid_png(40, 20, 200, 100, 50));
    // The older layout kept a background beside a picture's ring.
    testing::write_text(emotes / "Large/CircleBackground.png", testing::solid_png(4, 4, 1, 2, 3));
    testing::write_text(emotes / "Large/SegmentedCircle.png", testing::solid_png(4, 4, 1, 2, 3));
    {
        std::lock_guard lock(f.state->mods.config_mutex);
        f.state->mods.config.emote_wheel = WheelMod{ModSource{ModSource::Kind::File, "w.png"}, std::nullopt, {80, false}};
    }
    // Runs the rebuild and then the apply into the version.
    ASSERT_TRUE(reapply_customisations(f.state->mods, version));

    std::map<std::string, std::uint32_t> sides;
    for (const auto& entry : fs::recursive_directory_iterator(emotes))
        if (entry.is_regular_file())
            sides[fs::relative(entry.path(), emotes).generic_string()] =
                decode_image(testing::read_text(entry.path()))->width;
    // Nine textures remain, and the background from the older layout is no longer among them.
    ASSERT_EQ(sides.size(), 9u);
    EXPECT_FALSE(sides.count("Large/CircleBackground.png"));
    // Sizes depend on the folder: 400 for Large, 300 for Small, and 1920 for the TenFoot @3x ring.
    EXPECT_EQ(sides["Large/SegmentedCircle.png"], 400u);
    EXPECT_EQ(sides["TenFoot/SegmentedCircle@3x.png"], 1920u);
    // Darkened to a fifth under the plain overlay's centre disc.
    auto ring = decode_image(testing::read_text(version / "content/textures/ui/Emotes/Small/SegmentedCircle.png"));
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->width, 300u);
    EXPECT_LT(ring->at(150, 150)[0], 40);
    EXPECT_EQ(ring->at(0, 0)[3], 0);
    // The picture wheel no longer writes a background, so the version keeps Roblox's.
    EXPECT_EQ(testing::read_text(version / "content/textures/ui/Emotes/Large/CircleBackground.png"),
              roblox.at("content/textures/ui/Emotes/Large/CircleBackground.png"));
}

TEST(CustomFont, SetOnlyChangesTheRecordOnceTheCopyIsKept) {
    testing::TempDir dir;
    ModsConfig config;
    config.font = FileMod{"before.ttf"};
    testing::write_text(dir / "web.ttf", "wOF2 and more");
    // The content starts with a web-font signature even though the name ends in .ttf, so the
    // refusal is based on the bytes.
    auto refused = set_custom_font(dir / "mods", config, dir / "web.ttf", "web.ttf");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "That's a web font (.woff). Roblox needs the .ttf or .otf version of the font.");
    EXPECT_EQ(config.font, FileMod{"before.ttf"});
    // A refused font changes neither the config nor the disk.
    EXPECT_FALSE(fs::exists(dir / "mods"));

    testing::write_text(dir / "collection.ttc", "ttcf");
    // A collection file is accepted and copied as CustomFont.ttf, and the config stores the
    // display name given to the call.
    ASSERT_TRUE(set_custom_font(dir / "mods", config, dir / "collection.ttc", "Fishstrap's font"));
    EXPECT_EQ(config.font, FileMod{"Fishstrap's font"});
    EXPECT_EQ(testing::read_text(dir / "mods/content/fonts/CustomFont.ttf"), "ttcf");
}

}  // namespace
}  // namespace corvyn::mods
