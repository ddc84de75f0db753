/*
 * Writes a small fake Roblox version for customisation tests and records each file by relative
 * path with its bytes. Helpers build solid images, decode a data URL's Base64 and hash a folder's
 * files for before-and-after comparisons.
 */
#include "support/mods_fixture.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "mods/image_codec.h"
#include "util/fs.h"
#include "util/hashing.h"

namespace corvyn::testing {

namespace {

namespace fs = std::filesystem;

// A failed write throws instead of returning, and the map entry is added only once the file is on
// disk.
void put(std::map<std::string, std::string>& files, const fs::path& root, const std::string& rel, std::string bytes) {
    if (auto written = util::write_file_atomic(root / rel, bytes); !written)
        throw std::runtime_error("fixture write failed: " + written.error().text);
    files[rel] = std::move(bytes);
}

// Appends v least significant byte first: 0x12345678 becomes 78 56 34 12.
void u32_le(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string solid_png(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    mods::RgbaImage image(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* px = image.at(x, y);
            px[0] = r;
            px[1] = g;
            px[2] = b;
            px[3] = a;
        }
    auto png = mods::encode_png(image);
    if (!png) throw std::runtime_error("fixture PNG failed: " + png.error());
    return *png;
}

std::string flat_dxt1(uint32_t side, uint16_t rgb565) {
    std::string out = "DDS ";
    // Blocks cover 4×4 pixels, rounded up. Side 16 gives 4 blocks per row, 16 blocks and 128 bytes
    // of data, the value in the header's fifth word; side 5 gives 2 blocks per row.
    const uint32_t blocks = (side + 3) / 4;
    const uint32_t header[31] = {124, 0xA1007, side, side, blocks * blocks * 8, 0, 1};
    // Unlisted header words stay zero, and with the 4-byte magic the header makes 128 bytes.
    for (uint32_t i = 0; i < 31; ++i) u32_le(out, header[i]);
    // The pixel format: size, FOURCC flag, "DXT1".
    out.replace(76, 12, std::string("\x20\0\0\0\x04\0\0\0DXT1", 12));
    // Each 8-byte block holds the colour twice, little-endian, with zero index bits, so every
    // pixel decodes to that one colour.
    for (uint32_t i = 0; i < blocks * blocks; ++i) {
        out += static_cast<char>(rgb565 & 0xFF);
        out += static_cast<char>(rgb565 >> 8);
        out += static_cast<char>(rgb565 & 0xFF);
        out += static_cast<char>(rgb565 >> 8);
        out.append(4, '\0');
    }
    return out;
}

uint16_t fixture_sky_colour(std::string_view side) {
    if (side == "rt") return 0xF800;  // red
    if (side == "ft") return 0x07E0;  // green
    if (side == "lf") return 0x001F;  // blue
    if (side == "bk") return 0xFFE0;  // yellow
    if (side == "up") return 0xFFFF;  // white
    return 0x0000;                    // "dn": black
}

std::map<std::string, std::string> write_mods_version_fixture(const fs::path& version_folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    // An existing executable is kept and left out of the returned map.
    if (!fs::exists(version_folder / "RobloxPlayerBeta.exe", ec))
        put(files, version_folder, "RobloxPlayerBeta.exe", "");
    put(files, version_folder, "content/textures/Cursors/KeyboardMouse/ArrowCursor.png", solid_png(4, 4, 250, 250, 250));
    put(files, version_folder, "content/textures/Cursors/KeyboardMouse/ArrowFarCursor.png", solid_png(4, 4, 200, 200, 200));
    put(files, version_folder, "content/textures/MouseLockedCursor.png", solid_png(4, 4, 10, 20, 30));
    const char* sizes[] = {"Small", "Large", "TenFoot"};
    const char* suffixes[] = {"", "@2x", "@3x"};
    const char* textures[] = {"SegmentedCircle", "CircleBackground", "SelectedGradient", "SelectedLine"};
    // 3 sizes × 3 suffixes × 4 textures give 36 PNGs. The red channel 60 × t gives the four
    // textures the values 0, 60, 120 and 180, which tells them apart.
    for (const char* size : sizes)
        for (const char* suffix : suffixes)
            for (size_t t = 0; t < 4; ++t)
                put(files, version_folder,
                    std::string("content/textures/ui/Emotes/") + size + "/" + textures[t] + suffix + ".png",
                    solid_png(8, 4, static_cast<uint8_t>(60 * t), 90, 120, 200));
    put(files, version_folder, "content/sounds/ouch.ogg", "OggS fixture ouch");
    put(files, version_folder, "content/fonts/families/Fixture.json",
        "{\n  \"name\": \"Fixture\",\n  \"faces\": [\n    {\"name\": \"Regular\", \"weight\": 400, \"assetId\": "
        "\"rbxasset://fonts/Fixture-Regular.ttf\"},\n    {\"name\": \"Bold\", \"weight\": 700, \"assetId\": "
        "\"rbxasset://fonts/Fixture-Bold.ttf\"}\n  ]\n}\n");
    for (const char* side : {"bk", "dn", "ft", "lf", "rt", "up"})
        put(files, version_folder, std::string("PlatformContent/pc/textures/sky/sky512_") + side + ".tex",
            flat_dxt1(16, fixture_sky_colour(side)));
    return files;
}

std::string decode_data_url(const std::string& url) {
    // Everything after the first comma is taken. Without a comma, find gives npos and npos + 1
    // wraps to 0, so the whole string is decoded.
    const std::string b64 = url.substr(url.find(',') + 1);
    std::string out(b64.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is cut per '='. For
    // example, 4 characters ending in == decode to 3 bytes, trimmed to 1.
    out.resize(static_cast<size_t>(std::max(n, 0)) - static_cast<size_t>(std::count(b64.begin(), b64.end(), '=')));
    return out;
}

std::map<std::string, std::string> hash_tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // An iteration error ends the walk quietly, keeping what was gathered so far. Keys use forward
    // slashes on every platform, and unreadable files map to "unreadable".
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        auto bytes = util::read_file(it->path());
        out[fs::relative(it->path(), folder).generic_string()] = bytes ? util::sha256_hex(*bytes) : "unreadable";
    }
    return out;
}

}  // namespace corvyn::testing
