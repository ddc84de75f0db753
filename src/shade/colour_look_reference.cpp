/*
 * Computes the colour look on the processor. shade_image visits each target pixel centre and calls
 * shade_pixel, which maps the target coordinate into the source's client rectangle. shade_pixel
 * then runs eleven steps in a fixed order: sample, sharpen, bloom, exposure, white balance, tone
 * mapping, contrast, saturation, vibrance, vignette and output. sample_bilinear reads the source
 * through pixel, which clamps coordinates to the edge. Apart from the sharpen step, values are
 * limited to 0 ... 1 only at the end, so the steps in between can see values above 1 or below 0.
 */
#include "shade/colour_look_reference.h"

#include <algorithm>
#include <cmath>

#include "platform/colour_look.h"

namespace corvyn::shade {

namespace {

float saturate(float x) { return std::clamp(x, 0.0f, 1.0f); }

LookColour saturate(LookColour c) { return {saturate(c.r), saturate(c.g), saturate(c.b)}; }

LookColour add(LookColour a, LookColour b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

LookColour scale(LookColour a, float k) { return {a.r * k, a.g * k, a.b * k}; }

float mix(float a, float b, float t) { return a + t * (b - a); }

// Maps 0 to 0 and 1 to 2.54 / 3.16, about 0.804.
float tonemap_curve(float x) { return x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f); }

// Negative or too-large coordinates clamp to the nearest edge pixel. sample_bilinear returns
// before calling this on an empty picture.
const std::uint8_t* pixel(const RgbaSource& s, std::int64_t x, std::int64_t y) {
    x = std::clamp<std::int64_t>(x, 0, s.width - 1);
    y = std::clamp<std::int64_t>(y, 0, s.height - 1);
    return s.pixels + static_cast<std::size_t>(y) * s.stride + static_cast<std::size_t>(x) * 4;
}

}  // namespace

RgbaSource source_of(const mods::RgbaImage& image) {
    // Rows are packed with no padding, 4 bytes per pixel.
    return {image.pixels.data(), image.width, image.height, std::size_t{image.width} * 4};
}

LookColour sample_bilinear(const RgbaSource& s, float u, float v) {
    if (s.width == 0 || s.height == 0) return {};
    // Pixel centres sit at half-integer coordinates.
    const float x = u * static_cast<float>(s.width) - 0.5f;
    const float y = v * static_cast<float>(s.height) - 0.5f;
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    const float ax = x - fx;
    const float ay = y - fy;
    const auto x0 = static_cast<std::int64_t>(fx);
    const auto y0 = static_cast<std::int64_t>(fy);
    const std::uint8_t* p00 = pixel(s, x0, y0);
    const std::uint8_t* p10 = pixel(s, x0 + 1, y0);
    const std::uint8_t* p01 = pixel(s, x0, y0 + 1);
    const std::uint8_t* p11 = pixel(s, x0 + 1, y0 + 1);
    float out[3];
    for (int c = 0; c < 3; ++c) {
        // Bytes are scaled to 0 ... 1 before blending, and channel 3 (alpha) is never read.
        const float top = mix(p00[c] / 255.0f, p10[c] / 255.0f, ax);
        const float bottom = mix(p01[c] / 255.0f, p11[c] / 255.0f, ax);
        out[c] = mix(top, bottom, ay);
    }
    return {out[0], out[1], out[2]};
}

LookColour shade_pixel(const RgbaSource& src, const ShaderConstants& k, float u, float v) {
    // 1. The source position inside the client area.
    const float sx = u * k.rect[2] + k.rect[0];
    const float sy = v * k.rect[3] + k.rect[1];
    LookColour c = sample_bilinear(src, sx, sy);

    // 2. Sharpen against the four direct neighbours.
    if (k.sharpen > 0) {
        LookColour n = sample_bilinear(src, sx + k.texel[0], sy);
        n = add(n, sample_bilinear(src, sx - k.texel[0], sy));
        n = add(n, sample_bilinear(src, sx, sy + k.texel[1]));
        n = add(n, sample_bilinear(src, sx, sy - k.texel[1]));
        // The result is c + (c - neighbour average) * amount. With sharpen 1, c = 0.6 and an
        // average of 0.5, this gives 0.6 + 0.1 * 1.5 = 0.75. A flat area is left unchanged.
        const float amount = k.sharpen * 1.5f;
        c = saturate(LookColour{c.r + (c.r - n.r * 0.25f) * amount, c.g + (c.g - n.g * 0.25f) * amount,
                                c.b + (c.b - n.b * 0.25f) * amount});
    }

    // 3. Bloom from twelve taps of the unsharpened source.
    if (k.bloom > 0) {
        // LookColour defaults to zeros, so the sum starts black. Each tap adds only what a channel
        // has above 0.6, so one tap at 1.0 with bloom 1 adds 0.4 * 0.20833334, about 0.083.
        LookColour sum;
        for (int i = 0; i < platform::kBloomTaps; ++i) {
            // The offsets are in source pixels, so they are scaled by the texel size into texture
            // units.
            const float px = sx + k.texel[0] * platform::kBloomTapOffsets[i][0];
            const float py = sy + k.texel[1] * platform::kBloomTapOffsets[i][1];
            const LookColour t = sample_bilinear(src, px, py);
            sum = add(sum, LookColour{std::max(t.r - 0.6f, 0.0f), std::max(t.g - 0.6f, 0.0f),
                                      std::max(t.b - 0.6f, 0.0f)});
        }
        c = add(c, scale(sum, k.bloom * 0.20833334f));
    }

    // 4. Exposure.
    c = scale(c, std::exp2(k.exposure));

    // 5. White balance.
    c.r *= 1.0f + 0.12f * k.temperature + 0.04f * k.tint;
    c.g *= 1.0f - 0.08f * k.tint;
    c.b *= 1.0f - 0.12f * k.temperature + 0.04f * k.tint;

    // 6. Tone mapping, blended in by its strength.
    if (k.tonemap > 0) {
        // A linear blend: tonemap 1 gives the full curve and 0.5 gives halfway.
        c.r = c.r + k.tonemap * (tonemap_curve(c.r) - c.r);
        c.g = c.g + k.tonemap * (tonemap_curve(c.g) - c.g);
        c.b = c.b + k.tonemap * (tonemap_curve(c.b) - c.b);
    }

    // 7. Contrast around mid grey.
    c.r = (c.r - 0.5f) * k.contrast + 0.5f;
    c.g = (c.g - 0.5f) * k.contrast + 0.5f;
    c.b = (c.b - 0.5f) * k.contrast + 0.5f;

    // 8. Saturation around the Rec. 709 luminance.
    const float l = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
    const LookColour d = scale(LookColour{c.r - l, c.g - l, c.b - l}, k.saturation);

    // 9. Vibrance: weakly coloured pixels move more.
    const float hi = std::max({l + d.r, l + d.g, l + d.b});
    const float lo = std::min({l + d.r, l + d.g, l + d.b});
    // For example, with a spread of 0.2 and vibrance 0.5, gain is 1.4. A spread of 1 or more gives
    // a gain of 1 whatever the vibrance.
    const float spread = saturate(hi - lo);
    const float gain = 1.0f + k.vibrance * (1.0f - spread);
    c = {l + d.r * gain, l + d.g * gain, l + d.b * gain};

    // 10. Vignette over the target's own coordinates.
    const float q = (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f);
    const float f = 1.0f - k.vignette * std::min(2.2f * q, 1.0f);

    // 11. Output.
    return saturate(scale(c, f));
}

mods::RgbaImage shade_image(const RgbaSource& source, const ShaderConstants& constants,
                            std::uint32_t width, std::uint32_t height) {
    mods::RgbaImage out(width, height);
    // lround rounds halves away from zero, so 0.5 becomes 128. Inputs are already in 0 ... 1.
    const auto unorm = [](float x) { return static_cast<std::uint8_t>(std::lround(x * 255.0f)); };
    for (std::uint32_t y = 0; y < height; ++y) {
        // With height 4, row 0 samples at v = 0.125.
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
        for (std::uint32_t x = 0; x < width; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
            const LookColour c = shade_pixel(source, constants, u, v);
            std::uint8_t* p = out.at(x, y);
            p[0] = unorm(c.r);
            p[1] = unorm(c.g);
            p[2] = unorm(c.b);
            p[3] = 255;
        }
    }
    return out;
}

}  // namespace corvyn::shade
