#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "support/build_paths.h"
#include "mods/builtin_drawing.h"
#include "mods/cursor_image.h"
#include "mods/image_codec.h"
#include "mods/wheel_textures.h"
#include "support/temp_dir.h"

namespace corvyn::mods {
namespace {

const std::filesystem::path kFolder = std::filesystem::path(corvyn::testing::source_dir()) / "src/mods/builtin";

// The committed file is what the drawing code makes now. One step of rounding is allowed, as
// another compiler's last bit of a float may differ; a changed drawing differs far more.
void expect_same_drawing(const RgbaImage& committed, const RgbaImage& drawn) {
    ASSERT_EQ(committed.pixels.size(), drawn.pixels.size());
    int differing = 0;
    for (std::size_t i = 0; i < drawn.pixels.size(); ++i)
        if (std::abs(committed.pixels[i] - drawn.pixels[i]) > 1) ++differing;
    EXPECT_EQ(differing, 0) << "redraw them: corvyn-builtin-pictures src/mods/builtin";
}

struct Extent {
    std::string_view id;
    std::uint32_t x0, y0, x1, y1;  // every pixel outside [x0, x1] × [y0, y1] is transparent
};

TEST(BuiltinPictures, CommittedCursorsAreTheDrawnOnesAndEmbeddedByteForByte) {
    const Extent extents[] = {
        {"dot", 20, 20, 43, 43},       {"crosshair", 15, 15, 48, 48}, {"ring", 18, 18, 45, 45},
        {"plus", 16, 16, 47, 47},      {"arrow", 30, 30, 49, 58},
    };
    ASSERT_EQ(std::size(extents), kCursorStyles.size());
    for (const auto& e : extents) {
        SCOPED_TRACE(std::string(e.id));
        const std::string file = testing::read_text(kFolder / ("cursor-" + std::string(e.id) + ".png"));
        const auto embedded = builtin_cursor_png(e.id);
        ASSERT_TRUE(embedded);
        EXPECT_EQ(*embedded, file);
        auto decoded = decode_image(file);
        ASSERT_TRUE(decoded) << decoded.error();
        ASSERT_EQ(decoded->width, 64u);
        ASSERT_EQ(decoded->height, 64u);
        expect_same_drawing(*decoded, draw_cursor_style(e.id));
        // The hot spot is the centre: the shape covers it.
        EXPECT_GT(decoded->at(32, 32)[3], 0);
        for (std::uint32_t y = 0; y < 64; ++y)
            for (std::uint32_t x = 0; x < 64; ++x)
                if (x < e.x0 || x > e.x1 || y < e.y0 || y > e.y1) {
                    ASSERT_EQ(decoded->at(x, y)[3], 0) << x << "," << y;
                }
    }
    EXPECT_FALSE(builtin_cursor_png("Dot"));
    EXPECT_TRUE(draw_cursor_style("Dot").empty());
}

TEST(BuiltinPictures, CommittedWheelPreviewsAreTheDrawnOnes) {
    for (const auto& style : kWheelStyles) {
        SCOPED_TRACE(std::string(style.id));
        auto decoded = decode_image(testing::read_text(kFolder / ("wheel-" + std::string(style.id) + ".png")));
        ASSERT_TRUE(decoded) << decoded.error();
        ASSERT_EQ(decoded->width, kWheelPreviewSide);
        expect_same_drawing(*decoded, draw_wheel_preview(style.id, kWheelPreviewSide));
        EXPECT_EQ(decoded->at(0, 0)[3], 0);      // a disc on a transparent ground
        EXPECT_GT(decoded->at(96, 96)[3], 150);  // the inner disc is the most opaque part
    }
}

TEST(BuiltinPictures, WheelPicturesFollowTheirDescriptions) {
    const std::uint32_t side = 480;  // a quarter of the design size
    const float k = side / 1920.0f;
    struct Case {
        std::string_view id;
        int centre_alpha_min, centre_alpha_max;  // the centre disc of the ring picture
        bool dividers;
    };
    const Case cases[] = {{"dusk", 255, 255, true}, {"glass", 150, 165, true}, {"minimal", 220, 230, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id));
        const RgbaImage ring = draw_wheel_ring(c.id, side);
        const int centre = ring.at(side / 2, side / 2)[3];
        EXPECT_GE(centre, c.centre_alpha_min);
        EXPECT_LE(centre, c.centre_alpha_max);
        // Beyond the centre disc (radius 447), on a divider at 22.5° and between two dividers.
        const float r = 600 * k;
        const float on = 22.5f * 3.14159265f / 180.0f, off = 45.0f * 3.14159265f / 180.0f;
        auto alpha_at = [&](float angle) {
            return ring.at(static_cast<std::uint32_t>(side / 2.0f + r * std::cos(angle)),
                           static_cast<std::uint32_t>(side / 2.0f + r * std::sin(angle)))[3];
        };
        EXPECT_EQ(alpha_at(off), 0);
        if (c.dividers) {
            EXPECT_GT(alpha_at(on), 0);
        } else {
            EXPECT_EQ(alpha_at(on), 0);
        }
        // The background fills the picture's disc.
        const RgbaImage background = draw_wheel_background(c.id, side);
        EXPECT_GT(background.at(side / 2, side / 8)[3], 0);
        EXPECT_EQ(background.at(0, 0)[3], 0);
    }
    EXPECT_TRUE(draw_wheel_ring("Dusk", side).empty());
    // The overlay's dividers are the only difference between its two forms.
    const RgbaImage plain = draw_wheel_overlay(false, side);
    const RgbaImage with = draw_wheel_overlay(true, side);
    EXPECT_NE(plain.pixels, with.pixels);
    EXPECT_EQ(plain.at(side / 2, side / 2)[3], with.at(side / 2, side / 2)[3]);
}

}  // namespace
}  // namespace corvyn::mods
