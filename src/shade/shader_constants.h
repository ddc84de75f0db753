#pragma once

// The constants of the colour look: one 64-byte block, read by the pixel program as the HLSL
// constant buffer "Params" and as the GLSL std140 uniform block "Params" (the same offsets in
// both), so the struct's bytes are uploaded as they are.

#include <cstddef>
#include <cstdint>

namespace corvyn::config {
struct ShaderParams;
}

namespace corvyn::shade {

struct ShaderConstants {
    // Origin (x, y) and size (z, w) of the client area inside the captured image, in texture
    // coordinates.
    float rect[4] = {0, 0, 1, 1};
    // One source pixel in texture coordinates: 1 / width, 1 / height.
    float texel[2] = {1, 1};
    float exposure = 0;
    float contrast = 1;
    float saturation = 1;
    float vibrance = 0;
    float temperature = 0;
    float tint = 0;
    float sharpen = 0;
    float vignette = 0;
    float bloom = 0;
    float tonemap = 0;
};

static_assert(sizeof(ShaderConstants) == 64);
static_assert(offsetof(ShaderConstants, rect) == 0);
static_assert(offsetof(ShaderConstants, texel) == 16);  // std140: a vec2 aligns to 8
static_assert(offsetof(ShaderConstants, exposure) == 24);
static_assert(offsetof(ShaderConstants, contrast) == 28);
static_assert(offsetof(ShaderConstants, saturation) == 32);
static_assert(offsetof(ShaderConstants, vibrance) == 36);
static_assert(offsetof(ShaderConstants, temperature) == 40);
static_assert(offsetof(ShaderConstants, tint) == 44);
static_assert(offsetof(ShaderConstants, sharpen) == 48);
static_assert(offsetof(ShaderConstants, vignette) == 52);
static_assert(offsetof(ShaderConstants, bloom) == 56);
static_assert(offsetof(ShaderConstants, tonemap) == 60);

// The constants for one frame: the captured image is `texture_width` x `texture_height` pixels
// and holds the client area (`client_width` x `client_height`) at (`offset_x`, `offset_y`). The
// look is clamped here, since the programs take the values as they come. The integers become
// floats before the divisions; a texture without area gives zero rect and texel.
ShaderConstants make_shader_constants(std::uint32_t texture_width, std::uint32_t texture_height,
                                      std::int32_t offset_x, std::int32_t offset_y,
                                      std::int32_t client_width, std::int32_t client_height,
                                      const config::ShaderParams& params);

}  // namespace corvyn::shade
