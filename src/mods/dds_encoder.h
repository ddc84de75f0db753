#pragma once

// The sky's textures: DDS files of BC1 (DXT1) blocks with a full chain of smaller levels,
// encoded by our own block fitter.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "mods/image.h"

namespace corvyn::mods {

struct EncodedSkyFace {
    std::string relative_path;  // "PlatformContent\pc\textures\sky\sky512_<side>.tex"
    std::string bytes;
};

// "PlatformContent\pc\textures\sky\sky512_" + side + ".tex"
// The folder of Roblox's sky textures inside a version folder.
inline constexpr std::string_view kSkyTextureFolder = "PlatformContent\\pc\\textures\\sky";
std::string sky_texture_relative_path(std::string_view side_code);

// A square face (at least 1 × 1) as a DDS file: header, then every level from S × S down to
// 1 × 1, each scaled from the one before with a triangle filter.
EncodedSkyFace encode_sky_face_dds(std::string_view side_code, const RgbaImage& face);

// One 4 × 4 block from its 16 pixels' red, green and blue (0..255), row by row: color0,
// color1, index word, little-endian.
using Bc1Pixels = std::array<std::array<float, 3>, 16>;
std::array<std::uint8_t, 8> encode_bc1_block(const Bc1Pixels& pixels);

// A colour as 5:6:5 (channels clamped to 0..255, rounded half away from zero).
std::uint16_t quantize_rgb565(float red, float green, float blue);

}  // namespace corvyn::mods
