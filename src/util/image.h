#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvyn::util {

// An 8-bit RGBA picture, rows top to bottom, four bytes a pixel, straight (not premultiplied)
// alpha. The customisation makers work on this form once a picked file is decoded, and the
// colour look's renderer reads its result back into it.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    RgbaImage() = default;
    RgbaImage(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t{w} * h * 4, 0) {}

    std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &pixels[(std::size_t{y} * width + x) * 4]; }
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return &pixels[(std::size_t{y} * width + x) * 4];
    }
    bool empty() const { return width == 0 || height == 0; }
};

}  // namespace corvyn::util
