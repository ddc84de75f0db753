#pragma once

// Small picture files built byte by byte for the decoder tests: PNGs of any bit depth and colour
// type with chosen chunks, so what libpng is given is exactly what a test means.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mods/image.h"

namespace corvyn::testing {

inline void put_be32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

inline std::string png_chunk(std::string_view type, std::string_view data) {
    std::string out;
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body.append(data);
    out.append(body);
    put_be32(out, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return out;
}

// A PNG from unfiltered scanlines (each row's filter byte 0 is added here). `before_idat` holds
// whole chunks (PLTE, tRNS, gAMA ...).
inline std::string make_png(std::uint32_t width, std::uint32_t height, int bit_depth, int colour_type,
                            const std::vector<std::string>& rows, const std::string& before_idat = {}) {
    std::string ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.push_back(static_cast<char>(bit_depth));
    ihdr.push_back(static_cast<char>(colour_type));
    ihdr.append(std::string("\0\0\0", 3));
    std::string raw;
    for (const auto& row : rows) {
        raw.push_back('\0');
        raw.append(row);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packed_size);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    out += png_chunk("IHDR", ihdr);
    out += before_idat;
    out += png_chunk("IDAT", packed);
    out += png_chunk("IEND", "");
    return out;
}

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

inline mods::RgbaImage flat_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                            std::uint8_t b, std::uint8_t a = 255) {
    mods::RgbaImage image(width, height);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
        image.pixels[i + 3] = a;
    }
    return image;
}

inline std::vector<std::uint8_t> pixel(const mods::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace corvyn::testing
