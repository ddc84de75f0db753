#pragma once

// Recolouring and cutting Roblox's own emote wheel selection textures. Never kept: the apply and
// the status view make them afresh.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "mods/file_helpers.h"

namespace corvyn::mods {

// With neither an accent nor the cut-out, the bytes unchanged. An accent turns each pixel's grey
// level into that colour (alpha kept); the cut-out makes a disc of `radius` around the middle of
// the left edge transparent, with a soft edge two pixels wide. The PNG bytes, or the decoder's or
// encoder's error text.
tl::expected<std::string, std::string> tint_wheel_texture(std::string_view png, std::optional<Rgb> accent,
                                                          bool cut_out, float radius);

}  // namespace corvyn::mods
