/*
 * Encodes a sky face as a DDS texture in BC1 (DXT1), with mipmap levels down to 1 × 1.
 * encode_sky_face_dds writes the 128-byte header and then walks the levels from the face's width
 * downwards. It cuts each level into 4 × 4 blocks, and encode_bc1_block turns each block into two
 * RGB565 end colours and sixteen 2-bit indices. Each smaller level is a Triangle resize of the one
 * before. Only red, green and blue reach the encoder; alpha is not read.
 */
#include "mods/dds_encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "mods/image_ops.h"

namespace corvyn::mods {

namespace {

using Vec = std::array<float, 3>;

// Least significant byte first, the byte order of DDS header fields.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Widens a 5:6:5 colour back to 0–255 floats; for example, red 31 gives 255, and green 32 gives
// about 129.5.
Vec expand_565(std::uint16_t c) {
    return {static_cast<float>(((c >> 11) & 31) * 255) / 31.0f, static_cast<float>(((c >> 5) & 63) * 255) / 63.0f,
            static_cast<float>((c & 31) * 255) / 31.0f};
}

float dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec multiply(const std::array<Vec, 3>& m, const Vec& v) { return {dot(m[0], v), dot(m[1], v), dot(m[2], v)}; }

float length(const Vec& v) { return std::sqrt(dot(v, v)); }

// Counts the levels down to 1 × 1. Example: bit_width(512) is 10, and 100 gives 7 (100, 50, 25,
// 12, 6, 3, 1), the same halving as the loops below.
std::uint32_t level_count(std::uint32_t side) { return static_cast<std::uint32_t>(std::bit_width(side)); }

// Rounds up, so a side of 1, 2 or 3 still takes one block.
std::uint32_t blocks_across(std::uint32_t side) { return (side + 3) / 4; }

}  // namespace

std::string sky_texture_relative_path(std::string_view side_code) {
    return std::string(kSkyTextureFolder) + "\\sky512_" + std::string(side_code) + ".tex";
}

// Each channel is clamped to 0–255 and rounded to 5, 6 or 5 bits; multiplying by 2048 and 32
// places red in bits 11–15 and green in bits 5–10. Example: (255, 128, 0) gives 31, 32 and 0, so
// 31 × 2048 + 32 × 32 = 64512.
std::uint16_t quantize_rgb565(float red, float green, float blue) {
    auto q = [](float v, float top) {
        return static_cast<std::uint16_t>(std::round(std::clamp(v, 0.0f, 255.0f) * top / 255.0f));
    };
    return static_cast<std::uint16_t>(q(red, 31.0f) * 2048 + q(green, 63.0f) * 32 + q(blue, 31.0f));
}

std::array<std::uint8_t, 8> encode_bc1_block(const Bc1Pixels& p) {
    // 0.0625 is 1/16, so the sum over the block's 16 pixels is their mean.
    Vec mean{0, 0, 0};
    for (const auto& px : p)
        for (int c = 0; c < 3; ++c) mean[c] += px[c] * 0.0625f;

    // This is the block's covariance matrix, left unscaled; scaling doesn't change the axis the
    // iteration finds.
    std::array<Vec, 3> cov{};
    for (const auto& px : p) {
        const Vec d{px[0] - mean[0], px[1] - mean[1], px[2] - mean[2]};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) cov[i][j] += d[i] * d[j];
    }

    // The main axis by power iteration from (1, 1, 1). When that start is orthogonal to all the
    // spread (two colours whose difference sums to zero, such as red against green or blue),
    // C·(1, 1, 1) vanishes although the block isn't flat: restart once from C's column of the
    // largest variance, which is never orthogonal to it.
    Vec axis{1, 1, 1};
    bool restarted = false;
    for (int step = 0; step < 8; ++step) {
        const Vec next = multiply(cov, axis);
        const float n = length(next);
        if (n < 0.000001f) {
            int widest = 0;
            for (int i = 1; i < 3; ++i)
                if (cov[i][i] > cov[widest][widest]) widest = i;
            // The axis stays as it is when the restart was already used, when the collapse comes
            // after the first step, or when the block has no variance. A flat block then projects
            // every pixel to 0, and both end colours are the mean.
            if (restarted || step != 0 || !(cov[widest][widest] > 0.0f)) break;
            restarted = true;
            const Vec column{cov[0][widest], cov[1][widest], cov[2][widest]};
            const float c = length(column);
            axis = {column[0] / c, column[1] / c, column[2] / c};
            continue;
        }
        axis = {next[0] / n, next[1] / n, next[2] / n};
    }

    // The extreme projections onto the axis become the two end colours, spanning the block's
    // spread along its main direction.
    float t_max = -std::numeric_limits<float>::max();
    float t_min = std::numeric_limits<float>::max();
    for (const auto& px : p) {
        const float t = dot(Vec{px[0] - mean[0], px[1] - mean[1], px[2] - mean[2]}, axis);
        if (std::isnan(t)) continue;
        t_max = std::max(t_max, t);
        t_min = std::min(t_min, t);
    }
    if (t_max < t_min) t_max = t_min = 0.0f;  // every projection was not a number
    const std::uint16_t e1 = quantize_rgb565(mean[0] + axis[0] * t_max, mean[1] + axis[1] * t_max,
                                             mean[2] + axis[2] * t_max);
    const std::uint16_t e2 = quantize_rgb565(mean[0] + axis[0] * t_min, mean[1] + axis[1] * t_min,
                                             mean[2] + axis[2] * t_min);
    // The larger value first keeps BC1's four-colour mode (color0 > color1). When the ends are
    // equal, the indices stay 0, so every pixel takes color0.
    const std::uint16_t color0 = std::max(e1, e2);
    const std::uint16_t color1 = std::min(e1, e2);

    std::uint32_t indices = 0;
    if (color0 != color1) {
        const Vec p0 = expand_565(color0);
        const Vec p1 = expand_565(color1);
        // The palette follows BC1 index order: the two ends, then the colours one third and two
        // thirds of the way from color0 to color1.
        std::array<Vec, 4> palette{p0, p1, Vec{}, Vec{}};
        for (int c = 0; c < 3; ++c) {
            palette[2][c] = (2.0f * p0[c] + p1[c]) / 3.0f;
            palette[3][c] = (p0[c] + 2.0f * p1[c]) / 3.0f;
        }
        for (int k = 0; k < 16; ++k) {
            std::uint32_t best = 0;
            float best_distance = std::numeric_limits<float>::infinity();
            for (std::uint32_t j = 0; j < 4; ++j) {
                const Vec d{p[k][0] - palette[j][0], p[k][1] - palette[j][1], p[k][2] - palette[j][2]};
                const float distance = dot(d, d);
                if (distance < best_distance) {
                    best_distance = distance;
                    best = j;
                }
            }
            // Pixel k, taken row by row within the block, gets bits 2k and 2k + 1.
            indices |= best << (2 * k);
        }
    }
    return {static_cast<std::uint8_t>(color0 & 0xFF), static_cast<std::uint8_t>(color0 >> 8),
            static_cast<std::uint8_t>(color1 & 0xFF), static_cast<std::uint8_t>(color1 >> 8),
            static_cast<std::uint8_t>(indices & 0xFF),  static_cast<std::uint8_t>((indices >> 8) & 0xFF),
            static_cast<std::uint8_t>((indices >> 16) & 0xFF), static_cast<std::uint8_t>(indices >> 24)};
}

EncodedSkyFace encode_sky_face_dds(std::string_view side_code, const RgbaImage& face) {
    // The width sets the side; a width of 0 is raised to 1, giving a single level.
    const std::uint32_t side = std::max<std::uint32_t>(face.width, 1);
    const std::uint32_t levels = level_count(side);
    std::uint64_t total_blocks = 0;
    for (std::uint32_t s = side, i = 0; i < levels; ++i, s = std::max<std::uint32_t>(s / 2, 1))
        total_blocks += std::uint64_t{blocks_across(s)} * blocks_across(s);

    EncodedSkyFace out;
    out.relative_path = sky_texture_relative_path(side_code);
    std::string& f = out.bytes;
    // The reserve covers the 4-byte magic and the 124-byte header, plus 8 bytes per block across
    // all levels.
    f.reserve(128 + total_blocks * 8);
    f += "DDS ";
    put_u32(f, 124);
    put_u32(f, 0xA1007);  // caps, height, width, pixel format, mipmap count, linear size
    put_u32(f, side);
    put_u32(f, side);
    // The linear size is the byte count of the top level; for example, 512 gives 128 × 128 blocks
    // × 8 = 131072.
    put_u32(f, blocks_across(side) * blocks_across(side) * 8);
    put_u32(f, 0);  // depth
    put_u32(f, levels);
    for (int i = 0; i < 11; ++i) put_u32(f, 0);
    put_u32(f, 32);  // pixel format size
    put_u32(f, 4);   // DDPF_FOURCC
    f += "DXT1";
    for (int i = 0; i < 5; ++i) put_u32(f, 0);  // bit count and the four masks
    put_u32(f, 0x401008);  // complex, texture, mipmap
    for (int i = 0; i < 4; ++i) put_u32(f, 0);

    // The face itself is read for the top level, not a copy of it; each smaller level is made
    // from the one before.
    RgbaImage made;
    const RgbaImage* level = &face;
    if (face.empty()) {
        // An empty face becomes a 1 × 1 level, matching the header's side of 1 and its single
        // level.
        made = RgbaImage(1, 1);
        level = &made;
    } else if (face.height != face.width) {
        // A face that isn't square would read past its rows: it is made square at its width.
        made = resize_image(face, side, side, ResizeFilter::Triangle);
        level = &made;
    }
    for (std::uint32_t i = 0; i < levels; ++i) {
        const std::uint32_t s = level->width;
        for (std::uint32_t by = 0; by < s; by += 4) {
            for (std::uint32_t bx = 0; bx < s; bx += 4) {
                Bc1Pixels pixels;
                for (std::uint32_t k = 0; k < 16; ++k) {
                    // Blocks reaching past the edge of the smallest levels repeat the last row
                    // and column.
                    const std::uint8_t* px = level->at(std::min(bx + k % 4, s - 1), std::min(by + k / 4, s - 1));
                    pixels[k] = {static_cast<float>(px[0]), static_cast<float>(px[1]), static_cast<float>(px[2])};
                }
                const auto block = encode_bc1_block(pixels);
                f.append(reinterpret_cast<const char*>(block.data()), block.size());
            }
        }
        // No resize follows the last level. Halving with a floor of 1 matches level_count, so the
        // data holds as many levels as the header states.
        if (i + 1 < levels) {
            const std::uint32_t next = std::max<std::uint32_t>(s / 2, 1);
            made = resize_image(*level, next, next, ResizeFilter::Triangle);
            level = &made;
        }
    }
    return out;
}

}  // namespace corvyn::mods
