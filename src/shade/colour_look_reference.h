#pragma once

// The colour look's pixel program computed on the processor, step for step as the GPU runs it,
// over an 8-bit RGBA source read through a bilinear sampler with clamp addressing at level 0. It
// is the yardstick the GPU's pictures are checked against.

#include <cstddef>
#include <cstdint>

#include "mods/image.h"
#include "shade/shader_constants.h"

namespace corvyn::shade {

// An 8-bit RGBA source picture; rows are `stride` bytes apart, top row first.
struct RgbaSource {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
};

RgbaSource source_of(const mods::RgbaImage& image);

struct LookColour {
    float r = 0;
    float g = 0;
    float b = 0;
};

// The source at texture coordinates (u, v): bilinear between the four nearest pixel centres,
// coordinates outside the picture taken from its edge pixels; alpha is not read.
LookColour sample_bilinear(const RgbaSource& source, float u, float v);

// The pixel program's output at overlay coordinates (u, v) (0, 0 top-left, 1, 1 bottom-right of
// the target), each channel already limited to 0 ... 1.
LookColour shade_pixel(const RgbaSource& source, const ShaderConstants& constants, float u, float v);

// The whole target of `width` x `height` pixels, each sampled at its centre and stored as 8 bits
// per channel (rounded to nearest), alpha 255.
mods::RgbaImage shade_image(const RgbaSource& source, const ShaderConstants& constants,
                            std::uint32_t width, std::uint32_t height);

}  // namespace corvyn::shade
