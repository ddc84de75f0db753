#pragma once

// The window background picture: fitted within 2560 × 2560 and stored as a JPEG.

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <utility>

#include "mods/image.h"

namespace corvyn::mods {

inline constexpr std::uint32_t kBackgroundMaxSide = 2560;
inline constexpr int kBackgroundJpegQuality = 75;

// The stored size: a picture larger than 2560 on a side shrinks to fit within 2560 × 2560 with
// its aspect ratio (sides rounded half away from zero, at least 1); a smaller one is kept.
std::pair<std::uint32_t, std::uint32_t> background_size(std::uint32_t width, std::uint32_t height);

// The JPEG bytes of the background: fitted (Lanczos3), alpha dropped (the colour under it
// shows), baseline at quality 75 with no chroma subsampling. The encoder's error text on failure.
tl::expected<std::string, std::string> make_background_jpeg(const RgbaImage& picture);

}  // namespace corvyn::mods
