#pragma once

// A Roblox version folder with the content files the customisations replace, small but real:
//   RobloxPlayerBeta.exe (empty, unless one is there already)
//   content/textures/Cursors/KeyboardMouse/ArrowCursor.png, ArrowFarCursor.png
//   content/textures/MouseLockedCursor.png
//   content/textures/ui/Emotes/<Small|Large|TenFoot>/<four textures><""|@2x|@3x>.png
//   content/sounds/ouch.ogg (no oof.ogg)
//   content/fonts/families/Fixture.json, a family with two faces
//   PlatformContent/pc/textures/sky/sky512_<side>.tex, six flat DXT1 faces, each its own colour

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "mods/image.h"

namespace corvyn::testing {

// Fills `version_folder`; returns every file written, by its path relative to the folder.
std::map<std::string, std::string> write_mods_version_fixture(const std::filesystem::path& version_folder);

// A flat DXT1 file of `side` pixels a side whose every block is the 5:6:5 colour `rgb565`.
std::string flat_dxt1(uint32_t side, uint16_t rgb565);

// The 5:6:5 colour of the fixture's face of one side ("bk", "dn", "ft", "lf", "rt", "up").
uint16_t fixture_sky_colour(std::string_view side);

// A small PNG of one colour.
std::string solid_png(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);

// The bytes of a "data:...;base64," URL.
std::string decode_data_url(const std::string& url);

// Every file below a folder with the SHA-256 of its bytes, by relative path.
std::map<std::string, std::string> hash_tree(const std::filesystem::path& folder);

}  // namespace corvyn::testing
