/*
 * Turns the captured image size, the client rectangle inside it and the user's shader parameters
 * into the constants the look shader reads: the client rectangle in normalised texture
 * coordinates, the size of one texel, and the parameters after clamp_shader_params.
 */
#include "shade/shader_constants.h"

#include "config/settings.h"

namespace corvyn::shade {

ShaderConstants make_shader_constants(std::uint32_t texture_width, std::uint32_t texture_height,
                                      std::int32_t offset_x, std::int32_t offset_y,
                                      std::int32_t client_width, std::int32_t client_height,
                                      const config::ShaderParams& params) {
    ShaderConstants k;
    const float w = static_cast<float>(texture_width);
    const float h = static_cast<float>(texture_height);
    if (texture_width == 0 || texture_height == 0) {
        // Nothing to sample; zeros rather than infinities.
        k.rect[0] = k.rect[1] = k.rect[2] = k.rect[3] = 0;
        k.texel[0] = k.texel[1] = 0;
    } else {
        // Example: a 1280×720 image with the client at (0,30) sized 1280×690 gives a rect of {0,
        // 0.0417, 1, 0.958} and a texel of {1/1280, 1/720}.
        k.rect[0] = static_cast<float>(offset_x) / w;
        k.rect[1] = static_cast<float>(offset_y) / h;
        k.rect[2] = static_cast<float>(client_width) / w;
        k.rect[3] = static_cast<float>(client_height) / h;
        k.texel[0] = 1.0f / w;
        k.texel[1] = 1.0f / h;
    }
    // The parameters pass through clamp_shader_params before being copied into the constants.
    const config::ShaderParams p = config::clamp_shader_params(params);
    k.exposure = p.exposure;
    k.contrast = p.contrast;
    k.saturation = p.saturation;
    k.vibrance = p.vibrance;
    k.temperature = p.temperature;
    k.tint = p.tint;
    k.sharpen = p.sharpen;
    k.vignette = p.vignette;
    k.bloom = p.bloom;
    k.tonemap = p.tonemap;
    return k;
}

}  // namespace corvyn::shade
