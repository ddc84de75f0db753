#pragma once

// Scaling, cropping and blending of 8-bit RGBA pictures.

#include <cstdint>
#include <utility>

#include "mods/image.h"

namespace corvyn::mods {

enum class ResizeFilter { Triangle, Lanczos3 };

// Resamples to exactly width × height (each at least 1) with a separable filter that widens with
// the shrink factor; channels are filtered as stored (straight alpha), rounded and clamped. A
// picture that already has that size comes back unchanged.
RgbaImage resize_image(const RgbaImage& image, std::uint32_t width, std::uint32_t height, ResizeFilter filter);

// The same for the part of the picture at (x, y) of region_width × region_height (inside the
// picture), without copying it out first.
RgbaImage resize_region(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t region_width,
                        std::uint32_t region_height, std::uint32_t width, std::uint32_t height, ResizeFilter filter);

// The largest size with the picture's aspect ratio inside max_width × max_height: factor
// min(max_width / width, max_height / height), each side rounded (halves away from zero), at
// least 1.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t max_width, std::uint32_t max_height);

// The part of the picture at (x, y) of the given size, cut to the picture's bounds.
RgbaImage crop_image(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height);

// Draws `top` over `base` with its top-left corner at (x, y), source over destination: alpha 0
// leaves the pixel, 255 replaces it, anything else blends in single precision and is cut toward
// zero. What falls outside `base` is cut off.
void blend_over(RgbaImage& base, const RgbaImage& top, std::int64_t x, std::int64_t y);

}  // namespace corvyn::mods
