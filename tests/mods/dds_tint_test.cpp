#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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

// The bytes in a buffer of exactly their size, so the sanitizer sees any read past their end
// (a std::string's spare capacity would hide it).
std::vector<char> exact_copy(std::string_view bytes) { return std::vector<char>(bytes.begin(), bytes.end()); }

uint32_t u32_le_at(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
}

TEST(DdsPreview, MutatedHeadersNeverReadOutside) {
    const std::string good = testing::flat_dxt1(16, 0x07E0);
    std::vector<std::string> inputs;
    for (size_t i = 0; i < 128; ++i)
        for (uint8_t v : {0x00, 0x01, 0x80, 0xFF}) {
            std::string mutated = good;
            mutated[i] = static_cast<char>(v);
            inputs.push_back(std::move(mutated));
        }
    for (size_t length = 0; length < good.size(); ++length) inputs.push_back(good.substr(0, length));

    size_t decoded = 0;
    for (const auto& input : inputs) {
        const std::vector<char> exact = exact_copy(input);
        auto image = decode_dds_preview(std::string_view(exact.data(), exact.size()));
        if (!image) continue;
        ++decoded;
        // The size the header declares, drawn only from blocks the file holds: every block of
        // the fixture is the same green, so any pixel from elsewhere would show.
        ASSERT_EQ(image->width, u32_le_at(input, 16));
        ASSERT_EQ(image->height, u32_le_at(input, 12));
        const uint64_t blocks = uint64_t{(image->width + 3) / 4} * ((image->height + 3) / 4);
        EXPECT_GE(input.size(), 128 + blocks * 8);
        for (uint32_t y = 0; y < image->height; ++y)
            for (uint32_t x = 0; x < image->width; ++x)
                ASSERT_EQ(std::vector<uint8_t>(image->at(x, y), image->at(x, y) + 4),
                          (std::vector<uint8_t>{0, 255, 0, 255}))
                    << image->width << "x" << image->height << " at " << x << "," << y;
    }
    // Bytes the reader ignores and smaller declared sizes still decode: not everything is refused.
    EXPECT_GT(decoded, 128u);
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

// Every chunk the decoder reads carries a checksum: a flipped byte of the signature, the header
// or the pixel data is refused; one in the end chunk, which is never read, changes nothing.
TEST(WheelTint, MutatedPngIsRefusedOrDecoded) {
    const std::string png = testing::solid_png(16, 16, 1, 2, 3);
    const std::string expected = tint_wheel_texture(png, Rgb{9, 9, 9}, true, 4).value();
    const size_t end_chunk = png.size() - 12;
    ASSERT_EQ(png.substr(end_chunk + 4, 4), "IEND");
    for (size_t i = 0; i < png.size(); ++i) {
        std::string mutated = png;
        mutated[i] = static_cast<char>(mutated[i] ^ 0x5A);
        const std::vector<char> exact = exact_copy(mutated);
        auto out = tint_wheel_texture(std::string_view(exact.data(), exact.size()), Rgb{9, 9, 9}, true, 4);
        if (i < end_chunk) {
            EXPECT_FALSE(out) << "byte " << i;
        } else {
            ASSERT_TRUE(out) << "byte " << i << ": " << out.error();
            EXPECT_EQ(*out, expected) << "byte " << i;
        }
    }
}

}  // namespace
}  // namespace corvyn::mods
