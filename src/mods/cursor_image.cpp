/*
 * Turns a built-in cursor style or a picked picture into the PNG bytes of a 64 × 64 cursor.
 * style_cursor_png looks the id up among the embedded files. At scale 100 without a colour it
 * returns that file untouched. Otherwise it decodes the file, may fit it through fit_cursor_image
 * (whose side comes from cursor_side_for_scale), tints it and re-encodes it. picture_cursor_png
 * always fits and encodes.
 */
#include "mods/cursor_image.h"

#include <algorithm>
#include <cmath>

#include "mods/image_codec.h"
#include "mods/image_ops.h"

namespace corvyn::mods {

// The committed files of src/mods/builtin, embedded at build time.
std::string_view builtin_cursor_arrow_png();
std::string_view builtin_cursor_crosshair_png();
std::string_view builtin_cursor_dot_png();
std::string_view builtin_cursor_plus_png();
std::string_view builtin_cursor_ring_png();

std::optional<std::string_view> builtin_cursor_png(std::string_view id) {
    if (id == "dot") return builtin_cursor_dot_png();
    if (id == "crosshair") return builtin_cursor_crosshair_png();
    if (id == "ring") return builtin_cursor_ring_png();
    if (id == "plus") return builtin_cursor_plus_png();
    if (id == "arrow") return builtin_cursor_arrow_png();
    return std::nullopt;
}

// Example: scale 150 gives 96, and scale 30 gives 19.2, rounded to 19. A zero or negative scale
// gives 0 or less, which is raised to 1.
std::uint32_t cursor_side_for_scale(int scale) {
    const float side = static_cast<float>(scale) * 64.0f / 100.0f;
    return static_cast<std::uint32_t>(std::max(std::round(side), 1.0f));
}

RgbaImage fit_cursor_image(const RgbaImage& picture, int scale) {
    const std::uint32_t side = cursor_side_for_scale(scale);
    const auto [width, height] = fit_within(picture.width, picture.height, side, side);
    const RgbaImage scaled = resize_image(picture, width, height, ResizeFilter::Lanczos3);
    RgbaImage canvas(kCursorSide, kCursorSide);
    // Division toward zero: a 96-pixel picture lands at −16, a 95-pixel one at −15.
    const std::int64_t x = (static_cast<std::int64_t>(kCursorSide) - scaled.width) / 2;
    const std::int64_t y = (static_cast<std::int64_t>(kCursorSide) - scaled.height) / 2;
    // Above scale 100 the scaled picture is larger than the canvas, so x and y go negative; they
    // are signed 64-bit values for that reason.
    blend_over(canvas, scaled, x, y);
    return canvas;
}

void tint_cursor_image(RgbaImage& picture, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const unsigned colour[3] = {red, green, blue};
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            picture.pixels[i + c] = static_cast<std::uint8_t>((picture.pixels[i + c] * colour[c] + 127) / 255);
}

tl::expected<std::string, std::string> style_cursor_png(std::string_view id, int scale,
                                                       std::optional<CursorColour> colour) {
    const auto file = builtin_cursor_png(id);
    if (!file) return tl::unexpected(std::string("Unknown cursor style."));
    // The embedded file is returned byte for byte, with no decode or encode.
    if (scale == 100 && !colour) return std::string(*file);
    auto decoded = decode_image(*file);
    if (!decoded) return tl::unexpected(decoded.error());
    // At 100 with a colour, the decoded picture is tinted at its own size rather than fitted onto
    // the 64 × 64 canvas.
    RgbaImage picture = scale == 100 ? std::move(*decoded) : fit_cursor_image(*decoded, scale);
    if (colour) tint_cursor_image(picture, colour->red, colour->green, colour->blue);
    return encode_png(picture);
}

tl::expected<std::string, std::string> picture_cursor_png(const RgbaImage& picture, int scale) {
    return encode_png(fit_cursor_image(picture, scale));
}

}  // namespace corvyn::mods
