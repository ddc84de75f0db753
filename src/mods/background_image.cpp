/*
 * Fits the background picture within the size limit and encodes it as a JPEG. Resizing happens
 * only when a side is over the limit, so a smaller picture goes to the encoder unchanged.
 */
#include "mods/background_image.h"

#include "mods/image_codec.h"
#include "mods/image_ops.h"

namespace corvyn::mods {

std::pair<std::uint32_t, std::uint32_t> background_size(std::uint32_t width, std::uint32_t height) {
    if (width <= kBackgroundMaxSide && height <= kBackgroundMaxSide) return {width, height};
    return fit_within(width, height, kBackgroundMaxSide, kBackgroundMaxSide);
}

tl::expected<std::string, std::string> make_background_jpeg(const RgbaImage& picture) {
    const auto [width, height] = background_size(picture.width, picture.height);
    // Equal sides mean background_size kept the picture, so it is encoded without resampling.
    if (width == picture.width && height == picture.height) return encode_jpeg(picture, kBackgroundJpegQuality);
    return encode_jpeg(resize_image(picture, width, height, ResizeFilter::Lanczos3), kBackgroundJpegQuality);
}

}  // namespace corvyn::mods
