/*
 * Checks the cursor image maker on a 64×64 canvas: the side a picture gets for a scale, centring
 * and cropping, copying without resampling, the tint's rounding, and the encoded built-in styles.
 * Helpers measure where opaque pixels landed and compare single pixels.
 */
#include "mods/cursor_image.h"

#include <gtest/gtest.h>

#include "mods/image_codec.h"
#include "mods/picture_fixtures.h"

namespace corvyn::mods {
namespace {

using testing::flat_image;
using testing::pixel;
using Px = std::vector<std::uint8_t>;

// Where the opaque picture landed on the transparent canvas.
struct Bounds {
    // The bounds start inverted, so the first opaque pixel replaces them; a fully transparent
    // canvas keeps x1 = y1 = −1, which is why the fields are signed.
    std::int64_t x0 = 64, y0 = 64, x1 = -1, y1 = -1;
};
Bounds opaque_bounds(const RgbaImage& canvas) {
    Bounds b;
    for (std::uint32_t y = 0; y < canvas.height; ++y)
        for (std::uint32_t x = 0; x < canvas.width; ++x)
            if (canvas.at(x, y)[3] != 0) {
                b.x0 = std::min<std::int64_t>(b.x0, x), b.y0 = std::min<std::int64_t>(b.y0, y);
                b.x1 = std::max<std::int64_t>(b.x1, x), b.y1 = std::max<std::int64_t>(b.y1, y);
            }
    return b;
}

TEST(CursorImage, SideFollowsTheScale) {
    // Side = scale·64/100 rounded to nearest, with a minimum of 1: 30 gives 19.2, so 19; 148 gives
    // 94.7, so 95; 0 gives 1.
    const std::pair<int, std::uint32_t> cases[] = {{30, 19}, {100, 64}, {150, 96}, {148, 95}, {1, 1}, {0, 1}};
    for (auto [scale, side] : cases) EXPECT_EQ(cursor_side_for_scale(scale), side) << scale;
}

TEST(CursorImage, FitsCentredAndCutsOffWhatFallsOutside) {
    struct Case {
        std::uint32_t w, h;
        int scale;
        Bounds bounds;
    };
    const Case cases[] = {
        {64, 64, 30, {22, 22, 40, 40}},    // side 19 at (22, 22)
        {64, 64, 150, {0, 0, 63, 63}},     // side 96 at −16: cut on every side
        {200, 100, 100, {0, 16, 63, 47}},  // 64 × 32 at (0, 16)
        {10, 40, 100, {24, 0, 39, 63}},    // 16 × 64 at (24, 0)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.scale));
        // A flat opaque colour, so every covered pixel is the same and the centre must always be
        // covered.
        const RgbaImage canvas = fit_cursor_image(flat_image(c.w, c.h, 9, 99, 199), c.scale);
        ASSERT_EQ(canvas.width, 64u);
        ASSERT_EQ(canvas.height, 64u);
        const Bounds b = opaque_bounds(canvas);
        EXPECT_EQ(b.x0, c.bounds.x0);
        EXPECT_EQ(b.y0, c.bounds.y0);
        EXPECT_EQ(b.x1, c.bounds.x1);
        EXPECT_EQ(b.y1, c.bounds.y1);
        EXPECT_EQ(pixel(canvas, 32, 32), (Px{9, 99, 199, 255}));
    }
}

TEST(CursorImage, APictureAlreadyAtItsSideIsDrawnUnresampled) {
    // Distinct pixels show both that nothing was resampled and where the picture was placed.
    auto patterned = [](std::uint32_t side) {
        RgbaImage image(side, side);
        for (std::uint32_t y = 0; y < side; ++y)
            for (std::uint32_t x = 0; x < side; ++x) {
                std::uint8_t* p = image.at(x, y);
                p[0] = static_cast<std::uint8_t>(x * 2), p[1] = static_cast<std::uint8_t>(y * 2), p[2] = 7;
                p[3] = (x + y) % 3 == 0 ? 0 : 255;
            }
        return image;
    };
    const RgbaImage exact = patterned(64);
    RgbaImage expected = exact;
    // Fully transparent pixels come out with their colour zeroed as well, so the expected image is
    // adjusted in the same way.
    for (std::size_t i = 0; i < expected.pixels.size(); i += 4)
        if (expected.pixels[i + 3] == 0) expected.pixels[i] = expected.pixels[i + 1] = expected.pixels[i + 2] = 0;
    EXPECT_EQ(fit_cursor_image(exact, 100).pixels, expected.pixels);

    // 95 pixels at scale 148: (64 − 95) ÷ 2 is −15 toward zero, so the canvas starts at the
    // picture's column and row 15.
    const RgbaImage big = patterned(95);
    const RgbaImage canvas = fit_cursor_image(big, 148);
    EXPECT_EQ(pixel(canvas, 1, 0), pixel(big, 16, 15));
    // The far corner follows the same offset of 15: 63 + 15 = 78 and 62 + 15 = 77.
    EXPECT_EQ(pixel(canvas, 63, 62), pixel(big, 78, 77));
}

TEST(CursorImage, TintMultipliesAndRoundsAndKeepsAlpha) {
    struct Case {
        Px before;
        Px colour;
        Px after;
    };
    // Each channel becomes channel·colour/255, rounded to nearest: 128·165/255 = 82.8 gives 83,
    // 1·128/255 = 0.5 gives 1, and 2·127/255 = 0.996 gives 1; alpha passes through.
    const Case cases[] = {
        {{255, 255, 255, 200}, {165, 150, 255}, {165, 150, 255, 200}},
        {{0, 0, 0, 255}, {165, 150, 255}, {0, 0, 0, 255}},
        {{128, 1, 2, 9}, {165, 128, 127}, {83, 1, 1, 9}},
    };
    for (const auto& c : cases) {
        RgbaImage image = flat_image(2, 1, c.before[0], c.before[1], c.before[2], c.before[3]);
        tint_cursor_image(image, c.colour[0], c.colour[1], c.colour[2]);
        EXPECT_EQ(pixel(image, 1, 0), c.after);
    }
}

TEST(CursorImage, StylesAtFullSizeWithoutColourAreTheBuiltInBytes) {
    for (const auto& style : kCursorStyles) {
        SCOPED_TRACE(std::string(style.id));
        auto plain = style_cursor_png(style.id, 100, std::nullopt);
        ASSERT_TRUE(plain) << plain.error();
        // At full size with no colour, the output is the embedded PNG byte for byte, not a
        // re-encode.
        EXPECT_EQ(*plain, *builtin_cursor_png(style.id));
        // White re-encodes the same pixels.
        auto white = style_cursor_png(style.id, 100, CursorColour{255, 255, 255});
        ASSERT_TRUE(white) << white.error();
        EXPECT_EQ(decode_image(*white)->pixels, decode_image(*plain)->pixels);
        // Smaller: only the middle 19 × 19 holds anything.
        auto small = style_cursor_png(style.id, 30, std::nullopt);
        ASSERT_TRUE(small);
        const Bounds b = opaque_bounds(*decode_image(*small));
        EXPECT_GE(b.x0, 22);
        EXPECT_LE(b.x1, 40);
    }
    // Style ids are case-sensitive.
    auto unknown = style_cursor_png("Dot", 100, std::nullopt);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Unknown cursor style.");
}

TEST(CursorImage, ATintedStyleTakesTheColourOnItsWhiteParts) {
    auto tinted = style_cursor_png("plus", 100, CursorColour{0xa5, 0x96, 0xff});
    ASSERT_TRUE(tinted);
    const RgbaImage image = *decode_image(*tinted);
    EXPECT_EQ(pixel(image, 32, 32), (Px{0xa5, 0x96, 0xff, 255}));  // the plus's solid centre
}

TEST(CursorImage, APictureIsFittedAtEveryScale) {
    auto png = picture_cursor_png(flat_image(200, 100, 1, 2, 3), 100);
    ASSERT_TRUE(png);
    const RgbaImage image = *decode_image(*png);
    // A 200×100 picture at scale 100 becomes 64×32 at row 16, so row 15 above it stays fully
    // transparent.
    EXPECT_EQ(pixel(image, 0, 16), (Px{1, 2, 3, 255}));
    EXPECT_EQ(pixel(image, 0, 15), (Px{0, 0, 0, 0}));
}

}  // namespace
}  // namespace corvyn::mods
