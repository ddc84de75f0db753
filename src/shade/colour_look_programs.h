#pragma once

// The GPU programs of the colour look in GLSL 3.30 (the Windows build keeps the same programs in
// HLSL beside them, under hlsl/), and the bloom taps that they and the processor's reference share.

namespace corvyn::shade {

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

}  // namespace corvyn::shade
