/*
 * Checks the image operations against hand-worked numbers: resizing with both filters,
 * aspect-preserving fitting, cropping that clips at the edges, and source-over blending that clips
 * what falls outside. Each test builds small images, either flat ones from the fixtures or rows
 * set by hand, runs one operation and compares the bytes through pixel() or at().
 */
#include "mods/image_ops.h"

#include <gtest/gtest.h>

#include "mods/picture_fixtures.h"

namespace corvyn::mods {
namespace {

using testing::flat_image;
using testing::pixel;
using Px = std::vector<std::uint8_t>;

// Builds a one-row image whose red channels are the given values in order, with alpha 255; green
// and blue keep what the constructor sets, so only channel 0 carries the test's numbers.
RgbaImage row_of_reds(std::initializer_list<std::uint8_t> reds) {
    RgbaImage image(static_cast<std::uint32_t>(reds.size()), 1);
    std::uint32_t x = 0;
    for (auto r : reds) {
        image.at(x, 0)[0] = r;
        image.at(x, 0)[3] = 255;
        ++x;
    }
    return image;
}

TEST(ImageOps, FlatPicturesStayFlatAtEverySizeAndFilter) {
    const RgbaImage flat = flat_image(37, 23, 12, 130, 250, 77);
    // The sizes cover shrinking, growing to 100x64, a single pixel, a single row and a square, so
    // a filter whose weights do not sum to one at any edge or scale would shift the flat colour.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{5, 3}, {1, 1}, {37, 1}, {100, 64}, {19, 19}};
    for (auto filter : {ResizeFilter::Triangle, ResizeFilter::Lanczos3}) {
        for (auto [w, h] : sizes) {
            const RgbaImage out = resize_image(flat, w, h, filter);
            ASSERT_EQ(out.width, w);
            ASSERT_EQ(out.height, h);
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x)
                    ASSERT_EQ(pixel(out, x, y), (Px{12, 130, 250, 77})) << w << "x" << h << " at " << x << "," << y;
        }
    }
}

TEST(ImageOps, TriangleFilterWidensWhenShrinking) {
    // Halving: each output pixel weighs the inputs within two input pixels of its centre,
    // 0.75, 0.75, 0.25 (normalised by 1.75) from the nearest out.
    const RgbaImage out = resize_image(row_of_reds({0, 100, 200, 250}), 2, 1, ResizeFilter::Triangle);
    EXPECT_EQ(out.at(0, 0)[0], 71);   // (100·0.75 + 200·0.25) / 1.75
    EXPECT_EQ(out.at(1, 0)[0], 207);  // (100·0.25 + 200·0.75 + 250·0.75) / 1.75
}

// Input x holds red 4x. Shrinking 64 to 16 maps output x onto inputs 4x to 4x+3, whose mean is
// 4(4x+1.5) = 16x+6; for x = 4 that is the mean of 64, 68, 72 and 76, which is 70. The tolerance
// of 1 allows for rounding.
TEST(ImageOps, Lanczos3KeepsAStraightRampStraightInside) {
    RgbaImage ramp(64, 1);
    for (std::uint32_t x = 0; x < 64; ++x) {
        ramp.at(x, 0)[0] = static_cast<std::uint8_t>(x * 4);
        ramp.at(x, 0)[3] = 255;
    }
    const RgbaImage out = resize_image(ramp, 16, 1, ResizeFilter::Lanczos3);
    // Away from the edges the filter is symmetric, so the centre of four inputs is their mean.
    for (std::uint32_t x = 4; x < 12; ++x) EXPECT_NEAR(out.at(x, 0)[0], x * 16 + 6, 1) << x;
}

TEST(ImageOps, SameSizeIsReturnedUnchanged) {
    RgbaImage image = flat_image(3, 3, 1, 2, 3, 4);
    image.at(1, 1)[0] = 255;
    // Asking for the image's own size must give back the same bytes, including the one pixel that
    // differs from its flat neighbours.
    EXPECT_EQ(resize_image(image, 3, 3, ResizeFilter::Lanczos3).pixels, image.pixels);
}

TEST(ImageOps, FitWithinKeepsTheAspectRatio) {
    struct Case {
        std::uint32_t w, h, max_w, max_h, out_w, out_h;
    };
    // Worked: 8000x4500 into 4096x2048 is bound by height, and 8000·2048/4500 = 3640.9 gives 3641;
    // 100000x10 into 2560 scales the height to 0.256 but keeps 1; 10x10 into 19x19 grows, so the
    // fit also enlarges.
    const Case cases[] = {
        {8192, 4096, 4096, 2048, 4096, 2048}, {8000, 4500, 4096, 2048, 3641, 2048},
        {3000, 1000, 2560, 2560, 2560, 853},  {100000, 10, 2560, 2560, 2560, 1},
        {5120, 2880, 2560, 2560, 2560, 1440}, {1000, 5000, 2560, 2560, 512, 2560},
        {2561, 2561, 2560, 2560, 2560, 2560}, {200, 100, 64, 64, 64, 32},
        {10, 10, 19, 19, 19, 19},
    };
    for (const auto& c : cases) {
        auto [w, h] = fit_within(c.w, c.h, c.max_w, c.max_h);
        EXPECT_EQ(w, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.out_h) << c.w << "x" << c.h;
    }
}

TEST(ImageOps, CropTakesThePartAndStopsAtTheEdges) {
    RgbaImage image(4, 3);
    // Each pixel's red is 10y + x, so a value names where it came from: 23 is x 3, y 2.
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) image.at(x, y)[0] = static_cast<std::uint8_t>(10 * y + x);
    const RgbaImage part = crop_image(image, 1, 1, 2, 2);
    ASSERT_EQ(part.width, 2u);
    ASSERT_EQ(part.height, 2u);
    EXPECT_EQ(part.at(0, 0)[0], 11);
    EXPECT_EQ(part.at(1, 1)[0], 22);
    // A 5x5 request at (3, 2) runs past the 4x3 image and is clipped to the single corner pixel,
    // not padded.
    const RgbaImage edge = crop_image(image, 3, 2, 5, 5);
    EXPECT_EQ(edge.width, 1u);
    EXPECT_EQ(edge.height, 1u);
    EXPECT_EQ(edge.at(0, 0)[0], 23);
}

TEST(ImageOps, SourceOverBlending) {
    struct Case {
        const char* name;
        Px below;
        Px above;
        Px result;
    };
    // Colours are not premultiplied: half over opaque gives 255·128/255 = 128 with alpha 255, and
    // over a fully transparent base the top pixel is taken as it is, alpha 77 included.
    const Case cases[] = {
        {"transparent leaves", {10, 20, 30, 200}, {255, 255, 255, 0}, {10, 20, 30, 200}},
        {"opaque replaces", {10, 20, 30, 200}, {1, 2, 3, 255}, {1, 2, 3, 255}},
        {"half over opaque", {0, 0, 0, 255}, {255, 255, 255, 128}, {128, 128, 128, 255}},
        {"onto nothing keeps the colour", {0, 0, 0, 0}, {201, 99, 3, 77}, {201, 99, 3, 77}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RgbaImage base = flat_image(1, 1, c.below[0], c.below[1], c.below[2], c.below[3]);
        blend_over(base, flat_image(1, 1, c.above[0], c.above[1], c.above[2], c.above[3]), 0, 0);
        const Px got = pixel(base, 0, 0);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.result[i], i < 3 ? 1 : 0) << i;  // colours are cut, so may be one lower
    }
}

TEST(ImageOps, BlendCutsOffWhatFallsOutside) {
    RgbaImage base(4, 4);
    RgbaImage top = flat_image(6, 6, 9, 9, 9);
    top.at(2, 2)[0] = 77;  // lands on (0, 0) when drawn at (−2, −2)
    // At offset (−2, −2) the 6x6 top covers the whole 4x4 base: base (0, 0) takes top (2, 2) and
    // base (3, 3) takes top (5, 5); the two rows and columns above and left of the base are
    // dropped.
    blend_over(base, top, -2, -2);
    EXPECT_EQ(base.at(0, 0)[0], 77);
    EXPECT_EQ(pixel(base, 3, 3), (Px{9, 9, 9, 255}));
    RgbaImage other(4, 4);
    // At (3, 3) only top (0, 0) lands inside, on base (3, 3); base (2, 2) keeps its zeroed,
    // transparent pixel.
    blend_over(other, top, 3, 3);
    EXPECT_EQ(pixel(other, 3, 3), (Px{9, 9, 9, 255}));
    EXPECT_EQ(pixel(other, 2, 2), (Px{0, 0, 0, 0}));
}

}  // namespace
}  // namespace corvyn::mods
