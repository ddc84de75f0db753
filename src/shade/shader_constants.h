#pragma once

// The constants of the colour look for one frame, made from the look's settings. The block itself
// is the renderer's (platform/colour_look.h).

#include <cstdint>

#include "platform/colour_look.h"

namespace corvyn::config {
struct ShaderParams;
}

namespace corvyn::shade {

using ShaderConstants = platform::ShaderConstants;

// The constants for one frame: the captured image is `texture_width` x `texture_height` pixels
// and holds the client area (`client_width` x `client_height`) at (`offset_x`, `offset_y`). The
// look is clamped here, since the programs take the values as they come. The integers become
// floats before the divisions; a texture without area gives zero rect and texel.
ShaderConstants make_shader_constants(std::uint32_t texture_width, std::uint32_t texture_height,
                                      std::int32_t offset_x, std::int32_t offset_y,
                                      std::int32_t client_width, std::int32_t client_height,
                                      const config::ShaderParams& params);

}  // namespace corvyn::shade
