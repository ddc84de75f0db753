/*
 * Checks the sky drawing helpers one at a time. It covers the cube-face geometry, panorama
 * sampling with wrap-around, the four-stop height gradient and the midnight style's stars. It also
 * covers style lookup, face order and channel clamping, and a failing face aborting the whole
 * drawing. The rest covers matching face pictures by file name, panorama sizing and aspect limits,
 * and reading picture files under the 64 MB cap.
 */
#include "mods/sky_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "mods/image_codec.h"
#include "mods/picture_fixtures.h"
#include "support/temp_dir.h"

namespace corvyn::mods {
namespace {

using corvyn::testing::TempDir;
using testing::flat_image;

// Compares each component within 1e-6, which is enough for normalised floats.
void expect_direction(Direction d, float x, float y, float z) {
    EXPECT_NEAR(d.x, x, 1e-6f);
    EXPECT_NEAR(d.y, y, 1e-6f);
    EXPECT_NEAR(d.z, z, 1e-6f);
}

TEST(SkyRender, FaceCentresLookAlongTheirAxesAndTheHorizonSeamsMeet) {
    // Note the mirrored sides: lf looks along +x and rt along −x, while bk looks along +z and ft
    // along −z.
    expect_direction(face_direction(SkySide::bk, 0.5f, 0.5f), 0, 0, 1);
    expect_direction(face_direction(SkySide::dn, 0.5f, 0.5f), 0, -1, 0);
    expect_direction(face_direction(SkySide::ft, 0.5f, 0.5f), 0, 0, -1);
    expect_direction(face_direction(SkySide::lf, 0.5f, 0.5f), 1, 0, 0);
    expect_direction(face_direction(SkySide::rt, 0.5f, 0.5f), -1, 0, 0);
    expect_direction(face_direction(SkySide::up, 0.5f, 0.5f), 0, 1, 0);
    // The right edge of each meets the left edge of the next, all the way down.
    const std::pair<SkySide, SkySide> seams[] = {
        {SkySide::ft, SkySide::lf}, {SkySide::lf, SkySide::bk}, {SkySide::bk, SkySide::rt}, {SkySide::rt, SkySide::ft}};
    // For the four horizon faces, u = 1 on one face must give the same direction as u = 0 on the
    // next, at the top, inside and bottom of the edge.
    for (auto [left, right] : seams)
        for (float v : {0.0f, 0.3f, 1.0f}) {
            const Direction a = face_direction(left, 1.0f, v);
            expect_direction(face_direction(right, 0.0f, v), a.x, a.y, a.z);
        }
    // A corner is normalised.
    const Direction corner = face_direction(SkySide::up, 0.0f, 0.0f);
    // A raw cube corner would have length √3; unit length shows that every direction is
    // normalised.
    EXPECT_NEAR(corner.x * corner.x + corner.y * corner.y + corner.z * corner.z, 1.0f, 1e-6f);
}

TEST(SkyRender, PanoramaSamplingFacesMinusZAtTheMiddleColumn) {
    // Red rises by 10 per column and green by 50 per row, so a sampled colour shows which position
    // was read; blue stays 0.
    RgbaImage picture(8, 4);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            picture.at(x, y)[0] = static_cast<std::uint8_t>(x * 10);
            picture.at(x, y)[1] = static_cast<std::uint8_t>(y * 50);
            picture.at(x, y)[3] = 255;
        }
    // −z lands between columns 3 and 4 (30 and 40) and between rows 1 and 2 (50 and 100), so
    // sampling blends neighbouring pixels.
    const SkyColour front = sample_panorama(picture, {0, 0, -1});
    EXPECT_FLOAT_EQ(front.r, 35.0f);  // halfway between columns 3 and 4
    EXPECT_FLOAT_EQ(front.g, 75.0f);  // halfway between rows 1 and 2
    const SkyColour up = sample_panorama(picture, {0, 1, 0});
    EXPECT_FLOAT_EQ(up.g, 0.0f);  // the top row
    const SkyColour back = sample_panorama(picture, {0, 0, 1});
    // Sampling wraps sideways: column 7 (70) and column 0 (0) blend to 35.
    EXPECT_FLOAT_EQ(back.r, 35.0f);  // the last column (70) and the first (0) meet at +z
}

TEST(SkyRender, GradientEnds) {
    // Each stop has its own value, so the red result shows which band or blend was chosen.
    const SkyColour below{1, 1, 1}, horizon{2, 2, 2}, low{3, 3, 3}, zenith{4, 4, 4};
    // At and below −0.25 the result is the below colour; 0 gives the horizon, 0.125 is halfway to
    // low (2.5), 0.25 is low and 1 is the zenith.
    const std::pair<float, float> cases[] = {{-1.0f, 1}, {-0.25f, 1}, {0.0f, 2}, {0.125f, 2.5f}, {0.25f, 3}, {1.0f, 4}};
    for (auto [y, value] : cases) EXPECT_FLOAT_EQ(sky_gradient(y, below, horizon, low, zenith).r, value) << y;
}

TEST(SkyRender, MidnightStarsOnlyAboveTheHorizonBand) {
    const auto midnight = *sky_style_colours("midnight");
    // These stops are taken to be midnight's own gradient, so any difference from it counts as a
    // star.
    const SkyColour below{5, 6, 12}, horizon{29, 37, 80}, low{17, 23, 57}, zenith{4, 5, 13};
    int stars = 0;
    // An even spread: heights step uniformly from 1 to −1 while the angle advances by a fixed
    // step, and the height is used as y.
    for (int i = 0; i < 200000; ++i) {
        // Directions spread over the sphere by a fixed sequence.
        const float z = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / 200000.0f;
        const float r = std::sqrt(1.0f - z * z);
        const float a = static_cast<float>(i) * 2.39996323f;
        const Direction d{r * std::cos(a), z, r * std::sin(a)};
        const SkyColour c = midnight(d);
        const SkyColour base = sky_gradient(d.y, below, horizon, low, zenith);
        // Within 0.02 of the horizon and below it, the colour must equal the plain gradient: no
        // stars there.
        if (d.y < 0.02f) {
            ASSERT_EQ(c.r, base.r) << d.y;
            ASSERT_EQ(c.b, base.b) << d.y;
        } else if (c.r != base.r) {
            ++stars;
            // Each star lifts blue by 0.95 of its red lift.
            EXPECT_NEAR(c.b - base.b, 0.95f * (c.r - base.r), 1e-3f);
        }
    }
    // Requiring over 100 stars keeps the band check from passing with no stars at all.
    EXPECT_GT(stars, 100);
}

TEST(SkyRender, StylesAndFacesInSideOrder) {
    // Style ids are matched case-sensitively.
    EXPECT_FALSE(sky_style_colours("Midnight"));
    for (const auto& style : kSkyStyles) EXPECT_TRUE(sky_style_colours(style.id)) << style.id;
    const auto faces = render_sky_faces(8, *sky_style_colours("void"));
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(faces[i].side, kSkySides[i]);
        ASSERT_EQ(faces[i].image.width, 8u);
        for (std::size_t p = 0; p < faces[i].image.pixels.size(); p += 4)
            ASSERT_EQ(faces[i].image.at(static_cast<std::uint32_t>(p / 4 % 8), static_cast<std::uint32_t>(p / 32))[3], 255);
        EXPECT_EQ(faces[i].image.pixels, flat_image(8, 8, 0, 0, 0).pixels);
    }
    // Channels are clamped and cut toward zero; not a number is 0.
    const auto odd = render_sky_faces(2, [](const Direction&) { return SkyColour{300.0f, 12.9f, NAN}; });
    // 300 clamps to 255, 12.9 cuts to 12, NaN becomes 0, and alpha is 255.
    EXPECT_EQ(testing::pixel(odd[0].image, 0, 0), (std::vector<std::uint8_t>{255, 12, 0, 255}));
}

TEST(SkyRender, AFailingFaceFailsTheWholeDrawing) {
    const SkyColourFunction failing = [](const Direction& d) -> SkyColour {
        // Only the lf face has directions with x above 0.9.
        if (d.x > 0.9f) throw std::runtime_error("face thread failed");
        return {0, 0, 0};
    };
    EXPECT_THROW(render_sky_faces(4, failing), std::runtime_error);
}

TEST(SkyRender, MatchFaceSide) {
    struct Case {
        std::string_view name;
        std::optional<SkySide> side;
    };
    // Matching ignores case, takes whole side words or short codes after a prefix or separator and
    // allows a trailing digit; names with two sides, with no side, or empty names give no side.
    const Case cases[] = {
        {"Back.png", SkySide::bk},      {"down.JPG", SkySide::dn},      {"Bottom.png", SkySide::dn},
        {"FRONT.webp", SkySide::ft},    {"left.png", SkySide::lf},      {"Right.png", SkySide::rt},
        {"Up.png", SkySide::up},        {"top.png", SkySide::up},       {"bk.png", SkySide::bk},
        {"dn", SkySide::dn},            {"SkyboxLf.png", SkySide::lf},  {"SkyboxUp.png", SkySide::up},
        {"sky_left.png", SkySide::lf},  {"sky-right.png", SkySide::rt}, {"mountains_back.png", SkySide::bk},
        {"skybox_bottom2.png", SkySide::dn},
        {"front_left.png", std::nullopt}, {"sky.png", std::nullopt},  {"", std::nullopt},
        {".png", std::nullopt},           {"..", std::nullopt},       {"bottom_rt.png", std::nullopt},
        {"BAC\u212A.png", SkySide::bk},   // KELVIN SIGN lower-cases to k
    };
    for (const auto& c : cases) EXPECT_EQ(match_face_side(c.name), c.side) << c.name;
}

TEST(SkyRender, PanoramaShapeAndSampleSize) {
    struct Case {
        std::uint32_t w, h, out_w, out_h;
        bool fits;
    };
    // 8192×4096 halves to 4096×2048 and 8000×4500 comes to 3641×2048, while 4000×2200 is kept as
    // it is; widths from 1.6 to 2.4 times the height fit, and 1:1 and 2401:1000 don't.
    const Case cases[] = {
        {4096, 2048, 4096, 2048, true}, {8192, 4096, 4096, 2048, true}, {8000, 4500, 3641, 2048, true},
        {4000, 2200, 4000, 2200, true}, {1600, 1000, 1600, 1000, true}, {2400, 1000, 2400, 1000, true},
        {1000, 1000, 1000, 1000, false}, {2401, 1000, 2401, 1000, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(panorama_sample_size(c.w, c.h), std::make_pair(c.out_w, c.out_h)) << c.w << "x" << c.h;
        EXPECT_EQ(panorama_aspect_fits(c.w, c.h), c.fits) << c.w << "x" << c.h;
    }
}

TEST(SkyRender, ReadingSkyPictures) {
    TempDir dir;
    const auto png = *encode_png(flat_image(4, 2, 1, 2, 3));
    auto good = read_sky_picture(dir.write("pano.png", png));
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->width, 4u);

    // A GIF header is refused with a message that lists the formats that can be read.
    auto gif = read_sky_picture(dir.write("a.gif", "GIF89a\x01\0\x01\0"));
    ASSERT_FALSE(gif);
    EXPECT_EQ(gif.error(), "That file isn't a picture Corvyn can read (PNG, JPEG or WebP).");

    auto missing = read_sky_picture(dir / "missing.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Couldn't read that file: ", 0), 0u) << missing.error();

    const auto big = dir.write("big.png", png);
    // 67,108,865 bytes is one byte over 64 × 1024 × 1024, so the size check refuses the file
    // before decoding.
    std::filesystem::resize_file(big, 67'108'865);
    auto too_big = read_sky_picture(big);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), "That picture is larger than 64 MB.");
    std::filesystem::resize_file(big, 67'108'864);  // exactly the limit is read (and decoded)
    EXPECT_TRUE(read_sky_picture(big)) << "a PNG followed by zeros still decodes";
}

}  // namespace
}  // namespace corvyn::mods
