#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mods/dds_preview.h"
#include "mods/image_codec.h"
#include "mods/wheel_tint.h"
#include "support/mods_fixture.h"

namespace corvyn::mods {
namespace {

TEST(DdsPreview, RefusesWhatIsNotAWholeDxt1TopLevel) {
    const std::string good = testing::flat_dxt1(8, 0xF800);
    ASSERT_TRUE(decode_dds_preview(good));
    auto with_u32 = [&](size_t at, uint32_t v) {
        std::string s = good;
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    std::string other_code = good;
    other_code.replace(84, 4, "DXT5");
    const std::string refused[] = {good.substr(0, 127), other_code, with_u32(16, 0), with_u32(16, 8193),
                                   with_u32(12, 0), good.substr(0, good.size() - 1), "XDS " + good.substr(4)};
    for (const auto& bytes : refused) EXPECT_FALSE(decode_dds_preview(bytes));
}

TEST(DdsPreview, DecodesBothPaletteModes) {
    auto flat = decode_dds_preview(testing::flat_dxt1(6, 0xF800));
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->width, 6u);
    EXPECT_EQ(std::vector<uint8_t>(flat->at(5, 5), flat->at(5, 5) + 4), (std::vector<uint8_t>{255, 0, 0, 255}));

    // color0 <= color1: index 2 is the average, index 3 opaque black.
    std::string bytes = testing::flat_dxt1(4, 0);
    bytes[128] = 0x1F;  // color0 = blue
    bytes[129] = 0x00;
    bytes[130] = 0x00;  // color1 = red
    bytes[131] = static_cast<char>(0xF8);
    bytes[132] = static_cast<char>(0x0E);  // pixels 0..3: 2, 3, 0, 0
    auto image = decode_dds_preview(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->at(0, 0)[0], 127);
    EXPECT_EQ(image->at(0, 0)[2], 127);
    EXPECT_EQ(std::vector<uint8_t>(image->at(1, 0), image->at(1, 0) + 4), (std::vector<uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(image->at(2, 0)[2], 255);
}

TEST(DdsPreview, MutatedHeadersNeverReadOutside) {
    const std::string good = testing::flat_dxt1(16, 0x07E0);
    for (size_t i = 0; i < 128; ++i)
        for (uint8_t v : {0x00, 0x01, 0x80, 0xFF}) {
            std::string mutated = good;
            mutated[i] = static_cast<char>(v);
            if (auto image = decode_dds_preview(mutated)) {
                EXPECT_EQ(image->pixels.size(), size_t{image->width} * image->height * 4);
            }
        }
}

TEST(WheelTint, Table) {
    const std::string png = testing::solid_png(256, 64, 30, 60, 90, 200);
    // Neither accent nor cut-out: the same bytes.
    EXPECT_EQ(tint_wheel_texture(png, std::nullopt, false, 93).value(), png);

    struct Case {
        std::optional<Rgb> accent;
        std::array<uint8_t, 3> rgb;
    };
    const Case cases[] = {{Rgb{255, 255, 255}, {60, 60, 60}}, {Rgb{0, 0, 0}, {0, 0, 0}}, {Rgb{255, 0, 128}, {60, 0, 30}}};
    for (const auto& c : cases) {
        auto image = decode_image(tint_wheel_texture(png, c.accent, false, 93).value());
        ASSERT_TRUE(image);
        const uint8_t* px = image->at(10, 10);
        EXPECT_EQ((std::array<uint8_t, 3>{px[0], px[1], px[2]}), c.rgb);
        EXPECT_EQ(px[3], 200);
    }

    auto cut = decode_image(tint_wheel_texture(png, std::nullopt, true, 93).value());
    ASSERT_TRUE(cut);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            const float d = std::hypot(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f - 32.0f);
            if (d <= 93) {
                EXPECT_EQ(cut->at(x, y)[3], 0) << x << "," << y;
            }
            if (d >= 95) {
                EXPECT_EQ(cut->at(x, y)[3], 200) << x << "," << y;
            }
        }
    EXPECT_FALSE(tint_wheel_texture("not a png", Rgb{1, 2, 3}, false, 93));
}

TEST(WheelTint, MutatedPngIsRefusedOrDecoded) {
    const std::string png = testing::solid_png(16, 16, 1, 2, 3);
    for (size_t i = 0; i < png.size(); ++i) {
        std::string mutated = png;
        mutated[i] = static_cast<char>(mutated[i] ^ 0x5A);
        if (auto out = tint_wheel_texture(mutated, Rgb{9, 9, 9}, true, 4)) {
            EXPECT_TRUE(decode_image(*out));
        }
    }
}

}  // namespace
}  // namespace corvyn::mods
