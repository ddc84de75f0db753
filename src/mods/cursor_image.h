#pragma once

// The cursor styles and the making of a 64 × 64 cursor picture from a style or a picked picture.

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mods/image.h"

namespace corvyn::mods {

struct CursorStyle {
    std::string_view id;
    std::string_view label;
};

inline constexpr std::array<CursorStyle, 5> kCursorStyles{{
    {"dot", "Corvyn dot"},
    {"crosshair", "Crosshair"},
    {"ring", "Ring"},
    {"plus", "Plus"},
    {"arrow", "Arrow"},
}};

inline constexpr std::uint32_t kCursorSide = 64;

// The built-in PNG file of a style (ids compared exactly); none for another id.
std::optional<std::string_view> builtin_cursor_png(std::string_view id);

// The side of the drawn picture at a scale (percent): scale × 64 ÷ 100 in single precision,
// rounded half away from zero, at least 1.
std::uint32_t cursor_side_for_scale(int scale);

// A 64 × 64 picture holding the picture fitted inside side × side (Lanczos3, aspect kept; a
// picture already side × side is used as is), centred and drawn source-over onto transparency.
RgbaImage fit_cursor_image(const RgbaImage& picture, int scale);

// Multiplies red, green and blue by the colour's bytes (÷ 255, rounded); alpha is kept.
void tint_cursor_image(RgbaImage& picture, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

struct CursorColour {
    std::uint8_t red, green, blue;
};

// The PNG bytes of a style at a scale and optional colour: the built-in file itself at 100 %
// without colour, otherwise the style fitted, tinted and encoded. A decoding or encoding failure
// gives its error text; an unknown id gives "Unknown cursor style.".
tl::expected<std::string, std::string> style_cursor_png(std::string_view id, int scale,
                                                       std::optional<CursorColour> colour);

// The PNG bytes of a picked picture fitted at a scale (also at 100).
tl::expected<std::string, std::string> picture_cursor_png(const RgbaImage& picture, int scale);

}  // namespace corvyn::mods
