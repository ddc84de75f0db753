/*
 * Resamples, crops and composites 8-bit RGBA pictures. Resizing is separable: make_taps works out,
 * for each output row and each output column, the first input index and the normalised kernel
 * weights. resize_region then sums the vertical weights into one float row and applies the
 * horizontal weights to it before rounding to bytes. Cropping and blending clamp their rectangles
 * to the pictures' bounds, so offsets and sizes that reach past an edge shrink the work instead of
 * indexing outside.
 */
#include "mods/image_ops.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace corvyn::mods {

namespace {

float triangle_kernel(float x) {
    x = std::fabs(x);
    return x < 1.0f ? 1.0f - x : 0.0f;
}

// Normalised sinc, sin(πx)/(πx); x == 0 is handled on its own because the quotient would be 0/0
// there.
float sinc(float x) {
    if (x == 0.0f) return 1.0f;
    const float a = x * std::numbers::pi_v<float>;
    return std::sin(a) / a;
}

// Windowed sinc of radius 3. Its lobes go negative, so filtered values can overshoot 0..255, and
// to_byte clamps them.
float lanczos3_kernel(float x) {
    return std::fabs(x) < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
}

// The taps of one output position: the first input index and the normalised weights.
struct Taps {
    // first is relative to the start of the resampled region, not the whole picture; weights[k]
    // applies to input index first + k.
    std::uint32_t first = 0;
    std::vector<float> weights;
};

std::vector<Taps> make_taps(std::uint32_t in_size, std::uint32_t out_size, ResizeFilter filter) {
    const float support = filter == ResizeFilter::Triangle ? 1.0f : 3.0f;
    const float ratio = static_cast<float>(in_size) / static_cast<float>(out_size);
    // Shrinking widens the filter so every input pixel counts.
    const float scale = std::max(ratio, 1.0f);
    const float reach = support * scale;
    std::vector<Taps> all(out_size);
    for (std::uint32_t out = 0; out < out_size; ++out) {
        // The output pixel's centre in input coordinates, where input pixel i covers [i, i + 1).
        const float centre = (static_cast<float>(out) + 0.5f) * ratio;
        // Both ends are clamped, so the range stays inside the input and always holds at least one
        // tap (right ≥ left + 1). in_size must be at least 1 for the clamp bounds to be ordered.
        const auto left = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - reach)), 0,
                                                   std::int64_t{in_size} - 1);
        const auto right = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + reach)), left + 1,
                                                    std::int64_t{in_size});
        Taps& taps = all[out];
        taps.first = static_cast<std::uint32_t>(left);
        float sum = 0.0f;
        for (std::int64_t i = left; i < right; ++i) {
            // Distance from input pixel i's centre (i + 0.5) to the sample centre, divided by
            // scale so that a shrink stretches the kernel.
            const float t = (static_cast<float>(i) - (centre - 0.5f)) / scale;
            const float w = filter == ResizeFilter::Triangle ? triangle_kernel(t) : lanczos3_kernel(t);
            taps.weights.push_back(w);
            sum += w;
        }
        // Normalising makes the weights sum to 1 even where clamping at an edge cut taps off, so
        // borders don't darken; a set that sums to zero is left as is.
        if (sum != 0.0f)
            for (float& w : taps.weights) w /= sum;
    }
    return all;
}

std::uint8_t to_byte(float v) {
    return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 255.0f)));
}

}  // namespace

RgbaImage resize_image(const RgbaImage& image, std::uint32_t width, std::uint32_t height, ResizeFilter filter) {
    return resize_region(image, 0, 0, image.width, image.height, width, height, filter);
}

RgbaImage resize_region(const RgbaImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t region_width,
                        std::uint32_t region_height, std::uint32_t width, std::uint32_t height, ResizeFilter filter) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    x0 = std::min(x0, image.width);
    y0 = std::min(y0, image.height);
    region_width = std::min(region_width, image.width - x0);
    region_height = std::min(region_height, image.height - y0);
    // Equal sizes mean a one-to-one mapping, so a plain copy replaces filtering.
    if (region_width == width && region_height == height) return crop_image(image, x0, y0, width, height);
    // Checked before make_taps, which needs a non-empty input range; the result is a fresh picture
    // of the target size with nothing sampled into it.
    if (region_width == 0 || region_height == 0) return RgbaImage(width, height);

    const auto rows = make_taps(region_height, height, filter);
    const auto columns = make_taps(region_width, width, filter);
    RgbaImage out(width, height);
    // Vertical pass one output row at a time, straight into the horizontal pass: one float row
    // of memory instead of a whole intermediate picture.
    std::vector<float> row(std::size_t{region_width} * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0.0f);
        const Taps& vt = rows[y];
        for (std::size_t k = 0; k < vt.weights.size(); ++k) {
            const float w = vt.weights[k];
            // Tap indices are region-relative, so y0 is added back. Each source row is read from
            // x0 for region_width pixels.
            const std::uint8_t* src = image.at(x0, y0 + vt.first + static_cast<std::uint32_t>(k));
            for (std::size_t i = 0; i < row.size(); ++i) row[i] += static_cast<float>(src[i]) * w;
        }
        std::uint8_t* dst = out.at(0, y);
        for (std::uint32_t x = 0; x < width; ++x) {
            const Taps& ht = columns[x];
            float acc[4] = {0, 0, 0, 0};
            // ht.first is region-relative too, and make_taps keeps first + weights.size() ≤
            // region_width, so reads stay inside row.
            const float* src = &row[std::size_t{ht.first} * 4];
            for (std::size_t k = 0; k < ht.weights.size(); ++k) {
                const float w = ht.weights[k];
                for (int c = 0; c < 4; ++c) acc[c] += src[k * 4 + c] * w;
            }
            for (int c = 0; c < 4; ++c) dst[std::size_t{x} * 4 + c] = to_byte(acc[c]);
        }
    }
    return out;
}

// A zero width or height counts as 1 in the ratio. Example: 1920 × 1080 into 512 × 512 gives ratio
// min(0.267, 0.474) = 0.267 and sides 512 × 288.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t max_width, std::uint32_t max_height) {
    const double ratio = std::min(static_cast<double>(max_width) / std::max<std::uint32_t>(width, 1),
                                  static_cast<double>(max_height) / std::max<std::uint32_t>(height, 1));
    auto side = [&](std::uint32_t v) {
        return static_cast<std::uint32_t>(std::max(std::round(static_cast<double>(v) * ratio), 1.0));
    };
    return {side(width), side(height)};
}

RgbaImage crop_image(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height) {
    // The origin is clamped first so that image.width − x cannot wrap below zero; the result is 0
    // × 0 when the origin is at or past an edge.
    x = std::min(x, image.width);
    y = std::min(y, image.height);
    width = std::min(width, image.width - x);
    height = std::min(height, image.height - y);
    RgbaImage out(width, height);
    for (std::uint32_t row = 0; row < height; ++row)
        std::copy_n(image.at(x, y + row), std::size_t{width} * 4, out.at(0, row));
    return out;
}

void blend_over(RgbaImage& base, const RgbaImage& top, std::int64_t x, std::int64_t y) {
    // Signed 64-bit coordinates let top start left of or above base and keep x + top.width from
    // overflowing. Only the overlap is visited, reading top's pixel at (bx − x, by − y).
    const std::int64_t x_begin = std::max<std::int64_t>(x, 0);
    const std::int64_t y_begin = std::max<std::int64_t>(y, 0);
    const std::int64_t x_end = std::min<std::int64_t>(x + top.width, base.width);
    const std::int64_t y_end = std::min<std::int64_t>(y + top.height, base.height);
    for (std::int64_t by = y_begin; by < y_end; ++by) {
        for (std::int64_t bx = x_begin; bx < x_end; ++bx) {
            const std::uint8_t* fg = top.at(static_cast<std::uint32_t>(bx - x), static_cast<std::uint32_t>(by - y));
            std::uint8_t* bg = base.at(static_cast<std::uint32_t>(bx), static_cast<std::uint32_t>(by));
            if (fg[3] == 0) continue;
            if (fg[3] == 255) {
                std::copy_n(fg, 4, bg);
                continue;
            }
            const float fa = fg[3] / 255.0f;
            const float ba = bg[3] / 255.0f;
            // Straight-alpha over: out_a = ba + fa(1 − ba), and each colour is the alpha-weighted
            // sum divided by out_a. A fully transparent ground (ba = 0) therefore takes the top's
            // colour, up to the cut toward zero.
            const float out_a = ba + fa - ba * fa;
            if (out_a == 0.0f) continue;
            for (int c = 0; c < 3; ++c) {
                const float v = (fg[c] / 255.0f * fa + bg[c] / 255.0f * ba * (1.0f - fa)) / out_a;
                bg[c] = static_cast<std::uint8_t>(std::clamp(255.0f * v, 0.0f, 255.0f));
            }
            // Rounded rather than cut: 1 + a − a is not always exactly 1 in single precision,
            // and an opaque ground must stay opaque.
            bg[3] = static_cast<std::uint8_t>(std::lround(std::clamp(255.0f * out_a, 0.0f, 255.0f)));
        }
    }
}

}  // namespace corvyn::mods
