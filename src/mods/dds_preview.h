#pragma once

// Reading the top level of a DXT1 (BC1) DirectDraw Surface file, such as a Roblox sky face.

#include <optional>
#include <string_view>

#include "mods/image.h"

namespace corvyn::mods {

// The top level as RGBA, or none for anything but a DXT1 file of 1 to 8192 pixels a side whose
// data holds the whole top level.
std::optional<RgbaImage> decode_dds_preview(std::string_view bytes);

}  // namespace corvyn::mods
