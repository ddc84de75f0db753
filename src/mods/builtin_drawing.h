#pragma once

// Drawing of the built-in cursor styles, the emote wheel styles' pictures and the two overlays
// drawn over a user's wheel picture. Shapes are anti-aliased from their distance to each pixel.

#include <cstdint>
#include <string_view>

#include "mods/image.h"

namespace corvyn::mods {

// A 64 × 64 cursor of one of the five style ids, centred on the hot spot; empty for another id.
RgbaImage draw_cursor_style(std::string_view id);

// The wheel style pictures at side × side (the styles are designed at 1920); empty for an
// unknown id.
RgbaImage draw_wheel_background(std::string_view id, std::uint32_t side);
RgbaImage draw_wheel_ring(std::string_view id, std::uint32_t side);

// The overlay drawn over a user's wheel picture, with or without the eight dividers.
RgbaImage draw_wheel_overlay(bool dividers, std::uint32_t side);

// A style's background with its ring over it: the small picture the style's tile shows.
RgbaImage draw_wheel_preview(std::string_view id, std::uint32_t side);

}  // namespace corvyn::mods
