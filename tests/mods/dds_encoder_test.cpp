/*
 * Checks the DDS writer for sky faces. It covers the rounding of RGB565 colours, BC1 blocks for
 * flat and two-colour input, and a whole face's header and mip chain. The helpers read
 * little-endian words and split each 8-byte block into its two colour endpoints and the 2-bit
 * index of each of its 16 pixels.
 */
#include "mods/dds_encoder.h"

#include <gtest/gtest.h>

#include "mods/picture_fixtures.h"

namespace corvyn::mods {
namespace {

using testing::flat_image;

// Little-endian, as DDS stores its fields.
std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return v;
}

struct Block {
    std::uint16_t color0, color1;
    std::uint32_t indices;
};

// A BC1 block: color0 and color1 as little-endian 565 values, then a 32-bit word with 2 bits per
// pixel, pixel k at bits 2k.
Block read_block(const std::array<std::uint8_t, 8>& b) {
    return {static_cast<std::uint16_t>(b[0] | b[1] << 8), static_cast<std::uint16_t>(b[2] | b[3] << 8),
            static_cast<std::uint32_t>(b[4] | b[5] << 8 | b[6] << 16 | static_cast<std::uint32_t>(b[7]) << 24)};
}

// Two colours, the first at the pixels whose bit is set in `mask`.
Bc1Pixels two_colours(std::array<float, 3> a, std::array<float, 3> b, std::uint16_t mask) {
    Bc1Pixels pixels;
    for (int k = 0; k < 16; ++k) pixels[k] = (mask >> k) & 1 ? a : b;
    return pixels;
}

// Index 0 (color0) where the mask bit is set, and index 1 everywhere else.
std::uint32_t indices_for(std::uint16_t mask_of_index0) {
    std::uint32_t word = 0;
    for (int k = 0; k < 16; ++k) word |= ((mask_of_index0 >> k) & 1 ? 0u : 1u) << (2 * k);
    return word;
}

TEST(DdsEncoder, QuantisesTo565) {
    struct Case {
        float r, g, b;
        std::uint16_t value;
    };
    // Inputs are clamped to 0..255 and rounded to nearest. For 127.5: red 127.5·31/255 = 15.5
    // rounds to 16, giving 0x8000; green 127.5·63/255 = 31.5 rounds to 32, giving 0x0400; together
    // 0x8400.
    const Case cases[] = {
        {255, 255, 255, 0xFFFF}, {0, 0, 0, 0x0000},   {255, 0, 0, 0xF800},    {0, 255, 0, 0x07E0},
        {0, 0, 255, 0x001F},     {-5, 300, 0, 0x07E0}, {127.5f, 127.5f, 0, 0x8400},
    };
    for (const auto& c : cases) EXPECT_EQ(quantize_rgb565(c.r, c.g, c.b), c.value) << c.r << "," << c.g << "," << c.b;
}

TEST(DdsEncoder, BlocksKeepBothColoursOfTwoColourBlocks) {
    struct Case {
        const char* name;
        std::array<float, 3> first, second;
        std::uint16_t color0, color1;
    };
    // Red against green or blue: the difference sums to zero, which the axis search must survive.
    const Case cases[] = {
        {"white and black", {255, 255, 255}, {0, 0, 0}, 0xFFFF, 0x0000},
        {"red and blue", {255, 0, 0}, {0, 0, 255}, 0xF800, 0x001F},
        {"red and green", {255, 0, 0}, {0, 255, 0}, 0xF800, 0x07E0},
        {"green and blue", {0, 255, 0}, {0, 0, 255}, 0x07E0, 0x001F},
    };
    // One mask gives a half-and-half block, the other a scattered pattern; each case must encode
    // the same way under both.
    for (const std::uint16_t mask : {std::uint16_t{0x00FF}, std::uint16_t{0x5A5A}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const Block block = read_block(encode_bc1_block(two_colours(c.first, c.second, mask)));
            EXPECT_EQ(block.color0, c.color0);
            EXPECT_EQ(block.color1, c.color1);
            // The first colour is color0, so it takes index 0 wherever its mask bit is set.
            EXPECT_EQ(block.indices, indices_for(mask));
        }
    }
}

TEST(DdsEncoder, AFlatBlockIsOneColourWithAZeroIndexWord) {
    for (const std::array<float, 3> colour : {std::array<float, 3>{10, 200, 30}, {0, 0, 0}, {255, 255, 255}}) {
        Bc1Pixels pixels;
        pixels.fill(colour);
        const Block block = read_block(encode_bc1_block(pixels));
        EXPECT_EQ(block.color0, block.color1);
        EXPECT_EQ(block.color0, quantize_rgb565(colour[0], colour[1], colour[2]));
        EXPECT_EQ(block.indices, 0u);
    }
}

TEST(DdsEncoder, A1024FaceHasTheFullHeaderAndElevenFlatLevels) {
    const EncodedSkyFace face = encode_sky_face_dds("bk", flat_image(1024, 1024, 0, 0, 0));
    // The face name selects the sky512 file it is written to.
    EXPECT_EQ(face.relative_path, "PlatformContent\\pc\\textures\\sky\\sky512_bk.tex");
    const std::string& f = face.bytes;
    // 128 header bytes plus levels 1024 down to 1: 524288 + 131072 + 32768 + 8192 + 2048 + 512 +
    // 128 + 32, plus 8 bytes for each of the 4, 2 and 1 levels, gives 699064; with the header,
    // 699192.
    ASSERT_EQ(f.size(), 699'192u);
    EXPECT_EQ(f.substr(0, 4), "DDS ");
    struct Field {
        std::size_t offset;
        std::uint32_t value;
    };
    // These are the standard DDS header fields: the size of 124, the flags with mipmap count and
    // linear size (0xA1007), height and width, the top level's 524288 bytes, the 11 mip levels, a
    // pixel format of 32 bytes with the four-CC flag, and caps marking a complex mipmapped texture
    // (0x401008).
    const Field fields[] = {{4, 124},    {8, 0xA1007}, {12, 1024}, {16, 1024}, {20, 524'288}, {24, 0},
                            {28, 11},    {32, 0},      {72, 0},    {76, 32},   {80, 4},       {88, 0},
                            {104, 0},    {108, 0x401008}, {112, 0}, {124, 0}};
    for (const auto& field : fields) EXPECT_EQ(u32_at(f, field.offset), field.value) << "offset " << field.offset;
    EXPECT_EQ(f.substr(84, 4), "DXT1");
    for (std::size_t at = 128; at < f.size(); at += 8) {
        ASSERT_EQ(u32_at(f, at), 0u) << at;  // black: color0 = color1 = 0
        ASSERT_EQ(u32_at(f, at + 4), 0u) << at;
    }
}

TEST(DdsEncoder, TheSmallestLevelsAreOneBlockOfRepeatedEdgePixels) {
    struct Case {
        std::uint32_t side;
        std::uint32_t levels;
        std::size_t size;
    };
    // Each side is rounded up to whole 4-pixel blocks, and each level halves by truncation. Side 5
    // runs 5, 2, 1, giving 4 + 1 + 1 blocks; side 8 runs 8, 4, 2, 1, giving 4 + 1 + 1 + 1.
    const Case cases[] = {{8, 4, 128 + 7 * 8}, {2, 2, 128 + 2 * 8}, {1, 1, 128 + 8}, {5, 3, 128 + 6 * 8}};
    for (const auto& c : cases) {
        const auto face = encode_sky_face_dds("up", flat_image(c.side, c.side, 1, 2, 3));
        EXPECT_EQ(face.bytes.size(), c.size) << c.side;
        EXPECT_EQ(u32_at(face.bytes, 28), c.levels) << c.side;
    }
    // A 2 × 2 face, white on the left and black on the right: the columns past the edge repeat
    // the black one.
    RgbaImage face = flat_image(2, 2, 0, 0, 0);
    face.at(0, 0)[0] = face.at(0, 0)[1] = face.at(0, 0)[2] = 255;
    face.at(0, 1)[0] = face.at(0, 1)[1] = face.at(0, 1)[2] = 255;
    const std::string bytes = encode_sky_face_dds("up", face).bytes;
    // The low half holds color0 = white 0xFFFF and the high half color1 = black 0.
    EXPECT_EQ(u32_at(bytes, 128), 0x0000FFFFu);
    // Index 0 is set only at pixels 0, 4, 8 and 12, column 0 of each row. Columns 2 and 3 repeat
    // the black edge column, and rows 2 and 3 repeat the last row.
    EXPECT_EQ(u32_at(bytes, 132), indices_for(0x1111));
}

}  // namespace
}  // namespace corvyn::mods
