/*
 * Recolours and cuts out one selection texture held as PNG bytes. tint_wheel_texture runs each
 * requested step as its own decode, change and re-encode, so when both are asked the cut-out works
 * on the already tinted PNG.
 */
#include "mods/wheel_tint.h"

#include <algorithm>
#include <cmath>

#include "mods/image_codec.h"

namespace corvyn::mods {

namespace {

void tint(RgbaImage& image, Rgb accent) {
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        uint8_t* px = &image.pixels[i];
        // The grey level is the plain average of red, green and blue; e.g. (200, 100, 0) gives
        // 100, and an accent green of 128 then gives 100 × 128 ÷ 255 = 50 in integer division.
        const unsigned grey = (unsigned{px[0]} + px[1] + px[2]) / 3;
        px[0] = static_cast<uint8_t>(grey * accent.r / 255);
        px[1] = static_cast<uint8_t>(grey * accent.g / 255);
        px[2] = static_cast<uint8_t>(grey * accent.b / 255);
    }
}

void cut_out(RgbaImage& image, float radius) {
    const float cy = static_cast<float>(image.height) * 0.5f;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const float dx = static_cast<float>(x) + 0.5f;
            const float dy = static_cast<float>(y) + 0.5f - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            // Zero at or inside radius, rising to one at radius + 2, and the alpha is multiplied
            // by it; dx has no centre offset, so the distance is measured from the left edge.
            const float m = std::clamp((d - radius) * 0.5f, 0.0f, 1.0f);
            uint8_t* px = image.at(x, y);
            px[3] = static_cast<uint8_t>(std::clamp(std::round(static_cast<float>(px[3]) * m), 0.0f, 255.0f));
        }
}

}  // namespace

tl::expected<std::string, std::string> tint_wheel_texture(std::string_view png, std::optional<Rgb> accent,
                                                          bool cut, float radius) {
    std::string bytes(png);
    if (accent) {
        auto image = decode_image(bytes);
        if (!image) return tl::unexpected(image.error());
        tint(*image, *accent);
        auto encoded = encode_png(*image);
        if (!encoded) return tl::unexpected(encoded.error());
        bytes = std::move(*encoded);
    }
    if (cut) {
        auto image = decode_image(bytes);
        if (!image) return tl::unexpected(image.error());
        cut_out(*image, radius);
        auto encoded = encode_png(*image);
        if (!encoded) return tl::unexpected(encoded.error());
        bytes = std::move(*encoded);
    }
    return bytes;
}

}  // namespace corvyn::mods
