#pragma once

// The display name of an OpenType or TrueType font, from its name table.

#include <optional>
#include <string>
#include <string_view>

namespace corvyn::mods {

// The best of the Windows full name (US English first), the Windows family name and their
// Macintosh forms, trimmed and cut to 80 characters; none when the font has no usable name.
std::optional<std::string> read_font_name(std::string_view bytes);

}  // namespace corvyn::mods
