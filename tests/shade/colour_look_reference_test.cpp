/*
 * Checks the CPU reference of the colour look against hand-worked values. Images are built from
 * flat fills or seeded noise and wrapped with source_of. make_shader_constants turns each look
 * into constants; shade_pixel then returns one float colour at a normalised position, and
 * shade_image returns a whole 8-bit image of the requested size. The tests compare these outputs
 * with each other or with expected floats rounded to bytes. Each case sets one field of
 * config::ShaderParams over the defaults so a single step of the look is measured, and
 * sample_bilinear is checked on its own for edge clamping and row stride.
 */
#include "shade/colour_look_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "config/settings.h"
#include "mods/picture_fixtures.h"
#include "platform/colour_look.h"

namespace corvyn::shade {
namespace {

using testing::flat_image;

// Fills every byte, alpha included, with values in 0..top from a generator seeded with seed, so
// each run gets the same picture. A lower top caps every channel, which the bloom test below
// relies on.
mods::RgbaImage noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed, int top = 255) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, top);
    mods::RgbaImage image(w, h);
    for (auto& v : image.pixels) v = static_cast<std::uint8_t>(byte(random));
    return image;
}

// A look over the whole of an image the size of the target.
ShaderConstants whole_image(const mods::RgbaImage& image, const config::ShaderParams& look) {
    return make_shader_constants(image.width, image.height, 0, 0, static_cast<std::int32_t>(image.width),
                                 static_cast<std::int32_t>(image.height), look);
}

TEST(ColourLookReference, TheNeutralLookShowsTheClientAreaUnchanged) {
    // A captured window: frame pixels around a client area of noise.
    mods::RgbaImage captured = flat_image(96, 80, 250, 10, 200);
    const mods::RgbaImage client = noise(80, 60, 7);
    // The client is copied in at (8, 12), the same offset and 80x60 size given to
    // make_shader_constants below, so the output should be the noise alone and none of the 250,
    // 10, 200 frame.
    for (std::uint32_t y = 0; y < client.height; ++y)
        for (std::uint32_t x = 0; x < client.width; ++x) std::copy_n(client.at(x, y), 4, captured.at(x + 8, y + 12));
    const ShaderConstants k = make_shader_constants(96, 80, 8, 12, 80, 60, config::ShaderParams{});
    // shade_image is asked for the client size, not the captured size, so the result is cropped to
    // the client rectangle.
    const mods::RgbaImage out = shade_image(source_of(captured), k, 80, 60);
    ASSERT_EQ(out.width, 80u);
    ASSERT_EQ(out.height, 60u);
    for (std::uint32_t y = 0; y < 60; ++y)
        for (std::uint32_t x = 0; x < 80; ++x)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(out.at(x, y)[c], client.at(x, y)[c]) << x << "," << y << " c" << c;
    // The noise gave random alpha bytes, so an alpha of 255 here shows the output alpha is made
    // opaque rather than copied from the source.
    EXPECT_EQ(out.at(0, 0)[3], 255);
}

TEST(ColourLookReference, SingleStepsGiveTheirValues) {
    const mods::RgbaImage white = flat_image(8, 8, 255, 255, 255);
    const mods::RgbaImage grey = flat_image(8, 8, 128, 128, 128);
    const mods::RgbaImage colour = flat_image(8, 8, 200, 90, 30);
    // Flat 8x8 images read at the centre (0.5, 0.5) give their fill colour back, so each expected
    // value depends only on the step under test; g is the grey fill as a float, about 0.502.
    const float g = 128.0f / 255.0f;
    // Saturation 0 is expected to put the weighted luminance in all three channels; with these
    // numbers that is about 0.428.
    const float luminance = 0.2126f * (200.0f / 255) + 0.7152f * (90.0f / 255) + 0.0722f * (30.0f / 255);
    config::ShaderParams tonemap;
    tonemap.tonemap = 1;
    config::ShaderParams warm;
    warm.temperature = 1;
    config::ShaderParams grey_look;
    grey_look.saturation = 0;
    config::ShaderParams brighter;
    brighter.exposure = 1;
    const struct {
        const char* name;
        const mods::RgbaImage* image;
        config::ShaderParams look;
        LookColour expected;
    } cases[] = {
        {"tonemap 1 of white", &white, tonemap, {0.803797f, 0.803797f, 0.803797f}},
        {"temperature 1", &grey, warm, {g * 1.12f, g, g * 0.88f}},
        {"saturation 0", &colour, grey_look, {luminance, luminance, luminance}},
        {"exposure 1", &grey, brighter, {1.0f, 1.0f, 1.0f}},  // 2 x 0.502 clamps
    };
    for (const auto& c : cases) {
        const LookColour out = shade_pixel(source_of(*c.image), whole_image(*c.image, c.look), 0.5f, 0.5f);
        EXPECT_NEAR(out.r, c.expected.r, 1e-6f) << c.name;
        EXPECT_NEAR(out.g, c.expected.g, 1e-6f) << c.name;
        EXPECT_NEAR(out.b, c.expected.b, 1e-6f) << c.name;
    }
}

TEST(ColourLookReference, VignetteDarkensCornersAndEdgesOnly) {
    const mods::RgbaImage white = flat_image(16, 16, 255, 255, 255);
    for (float v : {0.25f, 0.5f, 1.0f}) {
        config::ShaderParams look;
        look.vignette = v;
        const ShaderConstants k = whole_image(white, look);
        // Expected falloff: v at each corner, 0.55 v at each edge midpoint and none at the centre.
        // For v = 0.5 a corner reads 0.5 and an edge midpoint 0.725; only red and blue are
        // compared.
        const struct {
            float u, w, expected;
        } points[] = {
            {0, 0, 1 - v},     {1, 0, 1 - v},     {0, 1, 1 - v},     {1, 1, 1 - v},
            {0.5f, 0, 1 - 0.55f * v}, {0, 0.5f, 1 - 0.55f * v}, {1, 0.5f, 1 - 0.55f * v}, {0.5f, 1, 1 - 0.55f * v},
            {0.5f, 0.5f, 1},
        };
        for (const auto& p : points) {
            const LookColour out = shade_pixel(source_of(white), k, p.u, p.w);
            EXPECT_NEAR(out.r, p.expected, 1e-6f) << "vignette " << v << " at " << p.u << "," << p.w;
            EXPECT_NEAR(out.b, p.expected, 1e-6f) << "vignette " << v << " at " << p.u << "," << p.w;
        }
    }
}

// One source pixel of 1.0 at (px, py) on black, read bilinearly at pixel position (x, y).
float single_light(float x, float y, float px, float py) {
    // Tent weights in x and y multiplied, so light reaches only positions less than one pixel from
    // (px, py). For example, at x = 32.5 with px = 32 the x weight is 0.5.
    return std::max(0.0f, 1 - std::abs(x - px)) * std::max(0.0f, 1 - std::abs(y - py));
}

TEST(ColourLookReference, BloomSpreadsABrightPixelOverTheTaps) {
    mods::RgbaImage image = flat_image(64, 64, 0, 0, 0);
    std::fill_n(image.at(32, 32), 3, std::uint8_t{255});
    for (float bloom : {1.0f, 0.5f}) {
        config::ShaderParams look;
        look.bloom = bloom;
        const mods::RgbaImage out = shade_image(source_of(image), whole_image(image, look), 64, 64);
        const RgbaSource src = source_of(image);
        // At the four 6-pixel offsets the tap falls exactly on the bright pixel.
        for (auto [dx, dy] : {std::pair{6, 0}, {-6, 0}, {0, 6}, {0, -6}}) {
            // Positions are pixel centres over the 64-pixel size, so (32.5 + 6) / 64 is the centre
            // of pixel 38. A tap reading the bright pixel's centre gets 1, giving 1 - 0.6 = 0.4
            // before scaling.
            const LookColour c = shade_pixel(src, whole_image(image, look), (32.5f + dx) / 64, (32.5f + dy) / 64);
            EXPECT_NEAR(c.r, 0.4f * bloom * 0.20833334f, 1e-6f) << dx << "," << dy;
            // The bright pixel is white, so its glow is the same in red and blue.
            EXPECT_EQ(c.r, c.b);
        }
        // Everywhere else each tap gets its bilinear share of the light, counted only above 0.6.
        int lit = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // The bright pixel's own source colour is not part of this sum, so it is left out.
                if (x == 32 && y == 32) continue;
                float sum = 0;
                for (const auto& tap : platform::kBloomTapOffsets)
                    sum += std::max(single_light(x + tap[0], y + tap[1], 32, 32) - 0.6f, 0.0f);
                const float expected = std::min(sum * bloom * 0.20833334f, 1.0f);
                // Compared after scaling to 0..255 and rounding, the form in which the 8-bit
                // output stores the value.
                ASSERT_EQ(out.at(x, y)[0], std::lround(expected * 255)) << x << "," << y;
                if (out.at(x, y)[0] > 0) ++lit;
            }
        EXPECT_EQ(lit, 4);  // the 12- and 18-pixel shares are too small to show in 8 bits
        // ... but they are there before the rounding.
        const LookColour share = shade_pixel(src, whole_image(image, look), (32.5f - 10) / 64, (32.5f - 6) / 64);
        // The expected formula puts the nearest tap on the bright pixel in y and about 0.39 pixel
        // off it in x. That gives a share near 0.608, only about 0.0077 above 0.6, which is under
        // half a step of 1/255 once scaled.
        EXPECT_NEAR(share.r, (1 - (10.3923048f - 10) - 0.6f) * bloom * 0.20833334f, 1e-5f);
        EXPECT_GT(share.r, 0.0f);
    }
}

TEST(ColourLookReference, BloomLeavesChannelsUpToPointSixAlone) {
    // Every byte is at most 153, so no channel exceeds 0.6 and the glow term is zero everywhere;
    // the two whole images must then be byte-identical.
    const mods::RgbaImage image = noise(48, 40, 11, 153);  // 153 / 255 = 0.6
    config::ShaderParams plain;
    config::ShaderParams glowing;
    glowing.bloom = 1;
    EXPECT_EQ(shade_image(source_of(image), whole_image(image, glowing), 48, 40).pixels,
              shade_image(source_of(image), whole_image(image, plain), 48, 40).pixels);
}

TEST(ColourLookReference, SharpenLeavesAFlatImageAndStrengthensAnEdge) {
    const mods::RgbaImage flat = flat_image(16, 16, 90, 140, 200);
    config::ShaderParams sharp;
    sharp.sharpen = 1;
    const mods::RgbaImage out = shade_image(source_of(flat), whole_image(flat, sharp), 16, 16);
    // On a flat image each pixel equals its neighbours, so the sharpening term is zero and the
    // output matches the default look.
    EXPECT_EQ(out.pixels, shade_image(source_of(flat), whole_image(flat, {}), 16, 16).pixels);

    mods::RgbaImage edge = flat_image(16, 16, 100, 100, 100);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 8; x < 16; ++x) std::fill_n(edge.at(x, y), 3, std::uint8_t{150});
    const mods::RgbaImage sharpened = shade_image(source_of(edge), whole_image(edge, sharp), 16, 16);
    // c + (c - n / 4) * 1.5 beside the edge: 100 - 12.5 * 1.5 and 150 + 12.5 * 1.5.
    EXPECT_EQ(sharpened.at(7, 8)[0], 81);
    // Rounded: 100 - 18.75 = 81.25 gives 81 and 150 + 18.75 = 168.75 gives 169. At x = 3 every
    // neighbour is 100, so the pixel stays 100.
    EXPECT_EQ(sharpened.at(8, 8)[0], 169);
    EXPECT_EQ(sharpened.at(3, 8)[0], 100);
}

TEST(ColourLookReference, SamplingClampsAtTheEdges) {
    mods::RgbaImage image = flat_image(4, 2, 0, 0, 0);
    std::fill_n(image.at(0, 0), 3, std::uint8_t{255});
    const RgbaSource src = source_of(image);
    EXPECT_NEAR(sample_bilinear(src, -1.0f, -1.0f).r, 1.0f, 1e-6f);   // far outside: the corner pixel
    // Positions are normalised. On this 4x2 image x = 0.25 is one pixel, half way between the
    // centres of pixels 0 and 1, and y = 0.25 is the centre of row 0.
    EXPECT_NEAR(sample_bilinear(src, 0.25f, 0.25f).r, 0.5f, 1e-6f);   // half way to the next pixel
    EXPECT_NEAR(sample_bilinear(src, 2.0f, 0.25f).r, 0.0f, 1e-6f);
    // A stride wider than the row is honoured.
    std::vector<std::uint8_t> padded(2 * 24, 77);
    for (int x = 0; x < 4; ++x) std::copy_n(image.at(static_cast<std::uint32_t>(x), 1), 4, &padded[24 + x * 4]);
    for (int x = 0; x < 4; ++x) std::copy_n(image.at(static_cast<std::uint32_t>(x), 0), 4, &padded[x * 4]);
    // Rows are 24 bytes apart, and the 8 bytes past each 16-byte row hold 77. A reader that
    // assumed 16-byte rows would find 77s where row 1 should start.
    const RgbaSource strided{padded.data(), 4, 2, 24};
    // x = 0.125, y = 0.75 is the centre of the black pixel (0, 1); y = 0.25 is the centre of the
    // white pixel (0, 0).
    EXPECT_NEAR(sample_bilinear(strided, 0.125f, 0.75f).r, 0.0f, 1e-6f);
    EXPECT_NEAR(sample_bilinear(strided, 0.125f, 0.25f).r, 1.0f, 1e-6f);
}

}  // namespace
}  // namespace corvyn::shade
