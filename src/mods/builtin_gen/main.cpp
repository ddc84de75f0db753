// Draws the built-in cursor styles and the emote wheel styles' small previews into one folder
// (src/mods/builtin), which is committed: the program embeds the cursors and the page shows the
// same files, so both are byte for byte the same pictures.
//
//   corvyn-builtin-pictures <folder>

#include <cstdio>
#include <filesystem>
#include <string>

#include "mods/builtin_drawing.h"
#include "mods/cursor_image.h"
#include "mods/image_codec.h"
#include "mods/wheel_textures.h"
#include "util/fs.h"

namespace {

bool write_picture(const std::filesystem::path& path, const corvyn::mods::RgbaImage& image) {
    auto png = corvyn::mods::encode_png(image);
    if (!png) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), png.error().c_str());
        return false;
    }
    auto written = corvyn::util::write_file_atomic(path, *png);
    if (!written) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), written.error().text.c_str());
        return false;
    }
    std::printf("%s (%zu bytes)\n", path.c_str(), png->size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvyn-builtin-pictures <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    bool ok = true;
    for (const auto& style : corvyn::mods::kCursorStyles)
        ok = write_picture(folder / ("cursor-" + std::string(style.id) + ".png"),
                           corvyn::mods::draw_cursor_style(style.id)) && ok;
    for (const auto& style : corvyn::mods::kWheelStyles)
        ok = write_picture(folder / ("wheel-" + std::string(style.id) + ".png"),
                           corvyn::mods::draw_wheel_preview(style.id, corvyn::mods::kWheelPreviewSide)) && ok;
    return ok ? 0 : 1;
}
