/*
 * Decodes the top level of a DXT1 DDS file into an RGBA picture for previewing. The header's
 * magic, format code and size are checked first. Each 8-byte block then becomes a four-colour
 * palette, and its 2-bit indices are written to the pixels that block covers, with alpha always
 * set to 255.
 */
#include "mods/dds_preview.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace corvyn::mods {

namespace {

// Block data begins at this offset, so the top level's first block is at byte 128.
constexpr uint64_t kHeaderBytes = 128;
constexpr uint32_t kMaxSide = 8192;

// Little-endian reads. Callers check that the bytes exist before reading them.
uint32_t u32_at(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint16_t u16_at(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

struct Colour {
    float r, g, b;
};

// Widens a 5:6:5 colour to 0..255 floats. A 5-bit value of 16 becomes 16 × 255 / 31 ≈ 131.6, and
// 31 becomes 255.
Colour expand565(uint16_t c) {
    return Colour{static_cast<float>(((c >> 11) & 31) * 255) / 31.0f, static_cast<float>(((c >> 5) & 63) * 255) / 63.0f,
                  static_cast<float>((c & 31) * 255) / 31.0f};
}

// Truncates rather than rounds, so 131.6 is stored as 131.
uint8_t channel(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

}  // namespace

std::optional<RgbaImage> decode_dds_preview(std::string_view bytes) {
    if (bytes.size() < kHeaderBytes) return std::nullopt;
    if (bytes.substr(0, 4) != "DDS " || bytes.substr(84, 4) != "DXT1") return std::nullopt;
    const uint32_t height = u32_at(bytes, 12);
    const uint32_t width = u32_at(bytes, 16);
    // Height is read before width because the header stores it first.
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return std::nullopt;
    const uint64_t blocks_x = (uint64_t{width} + 3) / 4;
    const uint64_t blocks_y = (uint64_t{height} + 3) / 4;
    // The subtraction can't wrap because the size is at least 128 here. A 5 × 3 face needs 2 × 1
    // blocks, which is 16 bytes. Any smaller levels after the top level are ignored.
    if (bytes.size() - kHeaderBytes < blocks_x * blocks_y * 8) return std::nullopt;

    RgbaImage image(width, height);
    for (uint64_t by = 0; by < blocks_y; ++by)
        for (uint64_t bx = 0; bx < blocks_x; ++bx) {
            const size_t at = static_cast<size_t>(kHeaderBytes + (by * blocks_x + bx) * 8);
            const uint16_t c0 = u16_at(bytes, at);
            const uint16_t c1 = u16_at(bytes, at + 2);
            const uint32_t indices = u32_at(bytes, at + 4);
            const Colour p0 = expand565(c0), p1 = expand565(c1);
            std::array<Colour, 4> palette;
            palette[0] = p0;
            palette[1] = p1;
            // A larger first endpoint gives two blends at the thirds. Otherwise the palette is the
            // midpoint plus black, and equal endpoints also take that branch.
            if (c0 > c1) {
                palette[2] = {(2 * p0.r + p1.r) / 3, (2 * p0.g + p1.g) / 3, (2 * p0.b + p1.b) / 3};
                palette[3] = {(p0.r + 2 * p1.r) / 3, (p0.g + 2 * p1.g) / 3, (p0.b + 2 * p1.b) / 3};
            } else {
                palette[2] = {(p0.r + p1.r) * 0.5f, (p0.g + p1.g) * 0.5f, (p0.b + p1.b) * 0.5f};
                palette[3] = {0, 0, 0};
            }
            for (uint32_t k = 0; k < 16; ++k) {
                const uint64_t x = bx * 4 + k % 4;
                const uint64_t y = by * 4 + k / 4;
                // On a side that isn't a multiple of 4, edge blocks cover pixels outside the
                // picture, and those pixels are skipped.
                if (x >= width || y >= height) continue;
                // Pixel k takes bits 2k and 2k+1, so pixel 0 sits in the lowest bits and rows run
                // from top to bottom.
                const Colour& c = palette[(indices >> (2 * k)) & 3];
                uint8_t* px = image.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                px[0] = channel(c.r);
                px[1] = channel(c.g);
                px[2] = channel(c.b);
                px[3] = 255;
            }
        }
    return image;
}

}  // namespace corvyn::mods
