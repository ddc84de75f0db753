// The preview of a DXT1 DirectDraw Surface (a sky face).

#include "fuzz_input.h"
#include "mods/dds_preview.h"

using namespace corvyn;

// Any input may be refused; a decoded preview aborts the run unless both sides lie in 1 to 8192.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto image = mods::decode_dds_preview(fuzz::as_text(data, size));
    if (!image) return 0;
    fuzz::check(image->width >= 1 && image->width <= 8192 && image->height >= 1 && image->height <= 8192,
                "a preview is 1 to 8192 pixels a side");
    // The buffer must hold exactly four bytes per pixel, with the product computed in size_t.
    fuzz::check(image->pixels.size() == size_t{image->width} * image->height * 4,
                "a preview holds four bytes a pixel");
    return 0;
}
