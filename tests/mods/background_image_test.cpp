/*
 * Checks background_size's rule for fitting a picture inside 2560 pixels, and checks that
 * make_background_jpeg stores a JPEG of that size with the alpha channel flattened away.
 */
#include "mods/background_image.h"

#include <gtest/gtest.h>

#include "mods/image_codec.h"
#include "mods/picture_fixtures.h"

namespace corvyn::mods {
namespace {

using testing::flat_image;

TEST(BackgroundImage, FitsWithin2560AndNeverEnlarges) {
    struct Case {
        std::uint32_t w, h, out_w, out_h;
    };
    // The longer side is capped at 2560 and the shorter is scaled and truncated: 3000×1000 gives
    // 1000·2560/3000 = 853.3, so 853. No side drops below 1, and pictures already within the cap
    // are left as they are.
    const Case cases[] = {
        {2560, 2560, 2560, 2560}, {2561, 2561, 2560, 2560}, {5120, 2880, 2560, 1440}, {3000, 1000, 2560, 853},
        {1000, 5000, 512, 2560},  {100000, 10, 2560, 1},    {800, 600, 800, 600},     {1, 1, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(background_size(c.w, c.h), std::make_pair(c.out_w, c.out_h)) << c.w << "x" << c.h;
}

TEST(BackgroundImage, StoresAJpegWithoutTransparencyAtTheFittedSize) {
    // Transparent everywhere: the colour under the transparency is what shows.
    auto jpeg = make_background_jpeg(flat_image(2600, 40, 200, 10, 10, 0));
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(sniff_image_format(*jpeg), ImageFormat::Jpeg);
    auto back = decode_image(*jpeg);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 2560u);
    EXPECT_EQ(back->height, 39u);
    const std::uint8_t* p = back->at(1000, 20);
    // The tolerance of 4 allows for JPEG loss; alpha is always 255 because JPEG stores none.
    EXPECT_NEAR(p[0], 200, 4);
    EXPECT_NEAR(p[1], 10, 4);
    EXPECT_NEAR(p[2], 10, 4);
    EXPECT_EQ(p[3], 255);
}

}  // namespace
}  // namespace corvyn::mods
