// Pictures the user picks for the customisations (PNG, JPEG, WebP).

#include "fuzz_input.h"
#include "mods/image_codec.h"

using namespace corvyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto image = mods::decode_image(fuzz::as_text(data, size));
    if (!image) return 0;
    fuzz::check(image->pixels.size() == size_t{image->width} * image->height * 4,
                "a decoded picture holds four bytes a pixel");
    return 0;
}
