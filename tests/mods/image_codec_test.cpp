#include "mods/image_codec.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <webp/encode.h>

#include <array>
#include <cstring>
#include <random>

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include "mods/picture_fixtures.h"

namespace corvyn::mods {
namespace {

using testing::bytes;
using testing::flat_image;
using testing::make_png;
using testing::pixel;
using testing::png_chunk;
using Px = std::vector<std::uint8_t>;

RgbaImage sample_picture() {
    RgbaImage image(3, 2);
    const std::uint8_t values[] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0,
                                   10, 20, 30, 40, 200, 100, 50, 1, 7, 8, 9, 254};
    std::memcpy(image.pixels.data(), values, sizeof values);
    return image;
}

TEST(ImageCodec, SniffsTheFormatFromLeadingBytes) {
    struct Case {
        std::string bytes;
        ImageFormat format;
    };
    const Case cases[] = {
        {std::string("\x89PNG\r\n\x1a\n rest", 13), ImageFormat::Png},
        {std::string("\x89PNG\r\n\x1a", 7), ImageFormat::Unknown},
        {bytes({0xFF, 0xD8, 0xFF, 0xE0}), ImageFormat::Jpeg},
        {bytes({0xFF, 0xD8, 0x00}), ImageFormat::Unknown},
        {std::string("RIFF\x10\0\0\0WEBPVP8L", 16), ImageFormat::Webp},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), ImageFormat::Unknown},
        {"GIF89a......", ImageFormat::Unknown},
        {"", ImageFormat::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(sniff_image_format(c.bytes), c.format) << c.bytes;
}

TEST(ImageCodec, PngRoundTripsEveryPixelAndWritesEightBitRgbaNonInterlaced) {
    const RgbaImage image = sample_picture();
    auto png = encode_png(image);
    ASSERT_TRUE(png) << png.error();
    // IHDR: bytes 24..28 are bit depth, colour type, compression, filter, interlace.
    EXPECT_EQ(png->substr(12, 4), "IHDR");
    EXPECT_EQ(png->substr(24, 5), bytes({8, 6, 0, 0, 0}));
    auto back = decode_image(*png);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 3u);
    EXPECT_EQ(back->height, 2u);
    EXPECT_EQ(back->pixels, image.pixels);
}

TEST(ImageCodec, PngEncoderRefusesAnEmptyPicture) {
    EXPECT_FALSE(encode_png(RgbaImage()));
}

TEST(ImageCodec, PngColourTypesAndDepthsBecomeEightBitRgba) {
    struct Case {
        const char* name;
        std::string file;
        Px first;
        Px second;
    };
    // gAMA 1.0 is present in the 16-bit cases: the samples are scaled, never gamma-corrected.
    const std::string linear_gamma = png_chunk("gAMA", bytes({0x00, 0x01, 0x86, 0xA0}));
    const Case cases[] = {
        {"16-bit RGBA", make_png(2, 1, 16, 6, {bytes({0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00, 0x64, 0x64,  //
                                                      0x00, 0x00, 0x19, 0x19, 0xFF, 0xFF, 0x80, 0x80})},
                                 linear_gamma),
         {255, 128, 0, 100}, {0, 25, 255, 128}},
        {"16-bit grey", make_png(2, 1, 16, 0, {bytes({0x80, 0x80, 0x12, 0x34})}, linear_gamma),
         {128, 128, 128, 255}, {18, 18, 18, 255}},
        {"8-bit grey with alpha", make_png(2, 1, 8, 4, {bytes({7, 200, 250, 0})}), {7, 7, 7, 200}, {250, 250, 250, 0}},
        {"2-bit grey", make_png(2, 1, 2, 0, {bytes({0b11010000})}), {255, 255, 255, 255}, {85, 85, 85, 255}},
        {"8-bit RGB", make_png(2, 1, 8, 2, {bytes({1, 2, 3, 4, 5, 6})}), {1, 2, 3, 255}, {4, 5, 6, 255}},
        {"palette with tRNS",
         make_png(2, 1, 8, 3, {bytes({1, 0})},
                  png_chunk("PLTE", bytes({10, 20, 30, 40, 50, 60})) + png_chunk("tRNS", bytes({255, 77}))),
         {40, 50, 60, 77}, {10, 20, 30, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_image(c.file);
        ASSERT_TRUE(image) << image.error();
        ASSERT_EQ(image->width, 2u);
        EXPECT_EQ(pixel(*image, 0, 0), c.first);
        EXPECT_EQ(pixel(*image, 1, 0), c.second);
    }
}

TEST(ImageCodec, DamagedFilesAreRefused) {
    std::string png = *encode_png(flat_image(8, 8, 1, 2, 3));
    std::string bad_crc = png;
    bad_crc[bad_crc.size() - 20] ^= 0x55;  // inside IDAT: the chunk's CRC no longer matches
    std::string jpeg = *encode_jpeg(flat_image(8, 8, 1, 2, 3), 75);
    const std::string cases[] = {
        bad_crc,
        png.substr(0, png.size() / 2),
        png.substr(0, 20),
        jpeg.substr(0, 12),
        std::string("RIFF\x20\0\0\0WEBPVP8L\x05\0\0\0\x2f\0\0\0\0", 25),
        "GIF89a\x01\0\x01\0\0\0\0",
        "",
    };
    for (const auto& file : cases) EXPECT_FALSE(decode_image(file)) << file.size() << " bytes";
}

TEST(ImageCodec, PicturesOverTheLimitAreRefusedFromTheHeader) {
    // 16384 × 16384 × 4 bytes is 1 GiB: the header alone says so, and the data behind it is
    // far too short to decode, so only the size check can give this text.
    std::string png = make_png(1, 1, 8, 6, {bytes({0, 0, 0, 0})});
    const std::string huge_ihdr = [] {
        std::string ihdr;
        testing::put_be32(ihdr, 16384);
        testing::put_be32(ihdr, 16384);
        ihdr += bytes({8, 6, 0, 0, 0});
        return png_chunk("IHDR", ihdr);
    }();
    png.replace(8, huge_ihdr.size(), huge_ihdr);

    std::string jpeg = *encode_jpeg(flat_image(8, 8, 1, 2, 3), 75);
    const auto sof = jpeg.find(bytes({0xFF, 0xC0}));
    ASSERT_NE(sof, std::string::npos);
    jpeg.replace(sof + 5, 4, bytes({0xEA, 0x60, 0xEA, 0x60}));  // 60000 × 60000

    std::string webp;
    {
        const RgbaImage small = flat_image(4, 4, 9, 9, 9);
        std::uint8_t* out = nullptr;
        const size_t size = WebPEncodeLosslessRGBA(small.pixels.data(), 4, 4, 16, &out);
        webp.assign(reinterpret_cast<const char*>(out), size);
        WebPFree(out);
        // The VP8L header: 14 bits width − 1, 14 bits height − 1; all ones is 16384 × 16384.
        ASSERT_EQ(webp.substr(12, 4), "VP8L");
        webp[21] = static_cast<char>(0xFF);
        webp[22] = static_cast<char>(0xFF);
        webp[23] = static_cast<char>(0xFF);
        webp[24] = static_cast<char>((webp[24] & 0xF0) | 0x0F);
    }
    for (const std::string* file : {&png, &jpeg, &webp}) {
        auto image = decode_image(*file);
        ASSERT_FALSE(image);
        EXPECT_NE(image.error().find("too large"), std::string::npos) << image.error();
    }
}

// A picture of random pixels, so its compressed data is not trivially short.
RgbaImage noise_picture(std::uint32_t width, std::uint32_t height) {
    RgbaImage image(width, height);
    std::mt19937 random(7);
    for (auto& v : image.pixels) v = static_cast<std::uint8_t>(random());
    return image;
}

// A progressive JPEG, its chroma halved both ways (libjpeg's default) or kept whole.
std::string progressive_jpeg(const RgbaImage& image, bool subsampled) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = image.width;
    info.image_height = image.height;
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    if (!subsampled) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(image.at(0, info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string file(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return file;
}

// The frame header's size fields, whatever kind of frame it is.
void declare_size(std::string& jpeg, std::uint16_t width, std::uint16_t height) {
    auto sof = jpeg.find(bytes({0xFF, 0xC2}));
    if (sof == std::string::npos) sof = jpeg.find(bytes({0xFF, 0xC0}));
    ASSERT_NE(sof, std::string::npos);
    jpeg.replace(sof + 5, 4, bytes({height >> 8, height & 0xFF, width >> 8, width & 0xFF}));
}

TEST(ImageCodec, ProgressiveJpegDecodes) {
    auto back = decode_image(progressive_jpeg(flat_image(40, 24, 200, 100, 50), true));
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->width, 40u);
    ASSERT_EQ(back->height, 24u);
    const auto p = pixel(*back, 17, 11);
    EXPECT_NEAR(p[0], 200, 3);
    EXPECT_NEAR(p[1], 100, 3);
    EXPECT_NEAR(p[2], 50, 3);
}

// libjpeg pads data that ends early with a made-up end and draws the rest grey; a picture that
// ends early is damaged, not a picture.
TEST(ImageCodec, JpegDataThatEndsEarlyIsDamaged) {
    const RgbaImage picture = noise_picture(128, 96);
    const std::string baseline = *encode_jpeg(picture, 90);
    const std::string progressive = progressive_jpeg(picture, true);
    ASSERT_TRUE(decode_image(baseline));
    ASSERT_TRUE(decode_image(progressive));
    // 612 bytes of a progressive file that declares 8000 × 8000: read whole, libjpeg would draw
    // 64 million grey pixels from them.
    std::string declared_huge = progressive;
    declare_size(declared_huge, 8000, 8000);
    declared_huge.resize(612);
    const std::string cases[] = {
        baseline.substr(0, baseline.size() / 2),
        baseline.substr(0, baseline.size() - 2),  // only the end marker missing
        progressive.substr(0, progressive.size() * 3 / 4),
        declared_huge,
    };
    for (const auto& file : cases) {
        auto image = decode_image(file);
        EXPECT_FALSE(image) << file.size() << " bytes: decoded " << image->width << "×" << image->height;
    }
}

// A file with several scans keeps every coefficient while it is read: with the picture itself,
// that must fit the limit, and the header says whether it does.
TEST(ImageCodec, ProgressiveJpegsCountTheirCoefficientsAgainstTheLimit) {
    // 8000 × 8000 × 4 is 256 MB, under the limit alone; three unsubsampled components add
    // 3 × 1000 × 1000 blocks of 128 bytes, 384 MB more. The data behind the header is far too
    // short to decode, so only the size check can give this text.
    std::string whole_chroma = progressive_jpeg(noise_picture(16, 16), false);
    declare_size(whole_chroma, 8000, 8000);
    auto image = decode_image(whole_chroma);
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find("too large"), std::string::npos) << image.error();

    // The same picture with its chroma halved needs 192 MB of coefficients: within the limit,
    // so the header passes and the short data is what refuses it.
    std::string halved_chroma = progressive_jpeg(noise_picture(16, 16), true);
    declare_size(halved_chroma, 8000, 8000);
    image = decode_image(halved_chroma);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().find("too large"), std::string::npos) << image.error();
}

TEST(ImageCodec, WebpLosslessDecodesExactlyWithAlpha) {
    const RgbaImage image = sample_picture();
    std::uint8_t* out = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(image.pixels.data(), 3, 2, 12, &out);
    ASSERT_GT(size, 0u);
    const std::string file(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    auto back = decode_image(file);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 3u);
    EXPECT_EQ(back->height, 2u);
    // Lossless WebP may change the colour under fully transparent pixels; compare the others.
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 3; ++x) {
            if (image.at(x, y)[3] != 0) {
                EXPECT_EQ(pixel(*back, x, y), pixel(image, x, y)) << x << "," << y;
            }
        }
    }
}

// The natural (row-major) position of each zig-zag entry of a quantisation table.
constexpr std::array<int, 64> kZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

TEST(ImageCodec, JpegIsBaselineUnsubsampledAtTheScaledStandardTables) {
    RgbaImage image = flat_image(16, 8, 200, 100, 50, 0);  // alpha is dropped, never blended
    auto jpeg = encode_jpeg(image, 75);
    ASSERT_TRUE(jpeg) << jpeg.error();
    const auto& f = *jpeg;
    EXPECT_EQ(f.find(bytes({0xFF, 0xC2})), std::string::npos);
    const auto sof = f.find(bytes({0xFF, 0xC0}));
    ASSERT_NE(sof, std::string::npos);
    EXPECT_EQ(f.substr(sof + 5, 4), bytes({0, 8, 0, 16}));
    ASSERT_EQ(f[sof + 9], 3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<unsigned char>(f[sof + 11 + 3 * c]), 0x11) << c;

    const auto dqt = f.find(bytes({0xFF, 0xDB}));
    ASSERT_NE(dqt, std::string::npos);
    ASSERT_EQ(f[dqt + 4], 0);  // 8-bit entries, table 0 (luminance)
    std::array<int, 64> natural{};
    for (int k = 0; k < 64; ++k) natural[kZigZag[k]] = static_cast<unsigned char>(f[dqt + 5 + k]);
    EXPECT_EQ(std::vector<int>(natural.begin(), natural.begin() + 8), (std::vector<int>{8, 6, 5, 8, 12, 20, 26, 31}));

    auto back = decode_image(f);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->width, 16u);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            const auto p = pixel(*back, x, y);
            EXPECT_NEAR(p[0], 200, 3);
            EXPECT_NEAR(p[1], 100, 3);
            EXPECT_NEAR(p[2], 50, 3);
            EXPECT_EQ(p[3], 255);
        }
}

TEST(ImageCodec, Base64MatchesTheStandardAlphabetWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
        {bytes({0xFB, 0xFF, 0xBF}), "+/+/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << in;

    // Longer than one encoder call: the pieces must join into one valid text.
    std::string big(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 300);
    const std::string text = base64_encode(big);
    ASSERT_EQ(text.size(), (big.size() + 2) / 3 * 4);
    std::string decoded(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    ASSERT_GE(n, static_cast<int>(big.size()));
    EXPECT_EQ(decoded.substr(0, big.size()), big);
}

}  // namespace
}  // namespace corvyn::mods
