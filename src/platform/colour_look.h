#pragma once

// What the colour look's renderer draws with: the constants, one 64-byte block read by the pixel
// program as the HLSL constant buffer "Params" and as the GLSL std140 uniform block "Params" (the
// same offsets in both), so the struct's bytes are uploaded as they are; the GPU programs in GLSL
// 3.30 (the Windows build keeps the same programs in HLSL in shade/hlsl/); and the bloom taps
// that they and the processor's reference in shade/ share.

#include <cstddef>

namespace corvyn::platform {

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

// Tap i lies 6 * (1 + i mod 3) source pixels away at 30 * i degrees, y pointing down.
inline constexpr int kBloomTaps = 12;
inline constexpr float kBloomTapOffsets[kBloomTaps][2] = {
    {6.0f, 0.0f},                  // 0 degrees
    {10.3923048f, 6.0f},           // 30
    {9.0f, 15.5884573f},           // 60
    {0.0f, 6.0f},                  // 90
    {-6.0f, 10.3923048f},          // 120
    {-15.5884573f, 9.0f},          // 150
    {-6.0f, 0.0f},                 // 180
    {-10.3923048f, -6.0f},         // 210
    {-9.0f, -15.5884573f},         // 240
    {0.0f, -6.0f},                 // 270
    {6.0f, -10.3923048f},          // 300
    {15.5884573f, -9.0f},          // 330
};

// A full-screen triangle from three vertices without a vertex buffer; "uv" runs from (0, 0) at the
// target's top-left to (1, 1) at its bottom-right.
const char* colour_look_vertex_glsl();

// The look itself: uniform block "Params" (std140, the layout of ShaderConstants), the captured
// image "src" read with textureLod at level 0, output "colour".
const char* colour_look_pixel_glsl();

}  // namespace corvyn::platform
