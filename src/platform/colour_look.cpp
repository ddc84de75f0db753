/*
 * Supplies the GLSL sources of the colour look. The vertex program covers the target with one
 * triangle. The pixel program reads the captured image and applies, in a fixed order, sharpening,
 * bloom, exposure, white balance, tone mapping, contrast, saturation with vibrance, and vignette.
 */
#include "platform/colour_look.h"

namespace corvyn::platform {

const char* colour_look_vertex_glsl() {
    // Vertex ids 0, 1 and 2 give uv (0, 0), (2, 0) and (0, 2) and positions (-1, 1), (3, 1) and
    // (-1, -3). The visible part of that triangle is the whole target, with uv running from 0 to 1
    // across it.
    return R"glsl(#version 330 core
out vec2 uv;
void main() {
    float u = float((gl_VertexID & 1) << 1);
    float w = float(gl_VertexID & 2);
    uv = vec2(u, w);
    gl_Position = vec4(2.0 * u - 1.0, 1.0 - 2.0 * w, 0.0, 1.0);
}
)glsl";
}

const char* colour_look_pixel_glsl() {
    // Bloom adds only the amount by which each tap exceeds 0.6. Vignette example: at the centre uv
    // - 0.5 is 0, so f is 1. At a corner 2.2 * (0.25 + 0.25) = 1.1 is capped at 1, so the corner
    // is scaled by 1 - vignette.
    return R"glsl(#version 330 core
layout(std140) uniform Params {
    vec4 rect;
    vec2 texel;
    float exposure;
    float contrast;
    float saturation;
    float vibrance;
    float temperature;
    float tint;
    float sharpen;
    float vignette;
    float bloom;
    float tonemap;
};
uniform sampler2D src;
in vec2 uv;
out vec4 colour;

const vec2 kBloomTaps[12] = vec2[12](
    vec2(6.0, 0.0), vec2(10.3923048, 6.0), vec2(9.0, 15.5884573),
    vec2(0.0, 6.0), vec2(-6.0, 10.3923048), vec2(-15.5884573, 9.0),
    vec2(-6.0, 0.0), vec2(-10.3923048, -6.0), vec2(-9.0, -15.5884573),
    vec2(0.0, -6.0), vec2(6.0, -10.3923048), vec2(15.5884573, -9.0));

vec3 tonemapCurve(vec3 x) {
    return x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14);
}

void main() {
    vec2 s = uv * rect.zw + rect.xy;
    vec3 c = textureLod(src, s, 0.0).rgb;

    if (sharpen > 0.0) {
        vec3 n = textureLod(src, s + vec2(texel.x, 0.0), 0.0).rgb
               + textureLod(src, s - vec2(texel.x, 0.0), 0.0).rgb
               + textureLod(src, s + vec2(0.0, texel.y), 0.0).rgb
               + textureLod(src, s - vec2(0.0, texel.y), 0.0).rgb;
        c = clamp(c + (c - n * 0.25) * (sharpen * 1.5), 0.0, 1.0);
    }

    if (bloom > 0.0) {
        vec3 sum = vec3(0.0);
        for (int i = 0; i < 12; ++i) {
            vec2 p = s + texel * kBloomTaps[i];
            sum += max(textureLod(src, p, 0.0).rgb - 0.6, 0.0);
        }
        c = c + sum * (bloom * 0.20833334);
    }

    c = c * exp2(exposure);

    c *= vec3(1.0 + 0.12 * temperature + 0.04 * tint,
              1.0 - 0.08 * tint,
              1.0 - 0.12 * temperature + 0.04 * tint);

    if (tonemap > 0.0) {
        c = c + tonemap * (tonemapCurve(c) - c);
    }

    c = (c - 0.5) * contrast + 0.5;

    float l = dot(c, vec3(0.2126, 0.7152, 0.0722));
    vec3 d = (c - l) * saturation;
    vec3 sat = l + d;
    float k = clamp(max(sat.r, max(sat.g, sat.b)) - min(sat.r, min(sat.g, sat.b)), 0.0, 1.0);
    c = l + d * (1.0 + vibrance * (1.0 - k));

    vec2 q2 = (uv - 0.5) * (uv - 0.5);
    float f = 1.0 - vignette * min(2.2 * (q2.x + q2.y), 1.0);

    colour = vec4(clamp(c * f, 0.0, 1.0), 1.0);
}
)glsl";
}

}  // namespace corvyn::platform
