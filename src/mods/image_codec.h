#pragma once

// Decoding picked pictures (PNG, JPEG, WebP, told apart by their leading bytes) into 8-bit RGBA,
// and the encoders the customisations write with.

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "mods/image.h"

namespace corvyn::mods {

enum class ImageFormat { Png, Jpeg, Webp, Unknown };

// The most a decoded picture may take (width × height × 4 bytes), checked against the header
// before any pixel memory is allocated.
inline constexpr std::uint64_t kMaxDecodedImageBytes = 536'870'912;

// The format the leading bytes announce.
ImageFormat sniff_image_format(std::string_view bytes);

// Decodes a whole file's bytes to 8-bit RGBA: grey is spread to three channels, a missing alpha
// becomes 255, 16-bit samples are scaled (no gamma change). Any other format, damaged data or a
// picture over the limit gives the decoder's error text.
tl::expected<RgbaImage, std::string> decode_image(std::string_view bytes);

// A PNG of the picture: 8-bit RGBA, non-interlaced, the encoder's default settings.
tl::expected<std::string, std::string> encode_png(const RgbaImage& image);

// A baseline JPEG of the picture's colours (alpha dropped, not blended), three components each
// sampled 1×1, quality scaling the standard tables with baseline-limited entries.
tl::expected<std::string, std::string> encode_jpeg(const RgbaImage& image, int quality);

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace corvyn::mods
