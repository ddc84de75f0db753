/*
 * Draws the built-in cursor and emote wheel pictures from signed distance functions. Each drawing
 * function fills a Canvas with shader closures, bottom layer first. A shader maps a pixel centre
 * to a Paint whose opacity is a base alpha times the coverage of a circle, ring, box, cross, arms
 * or polygon distance. Canvas::image then runs every layer over every pixel. Wheel sizes come from
 * a 1920-pixel design and are scaled by Wheel::k. An unknown style id returns an empty image
 * before anything is composited.
 */
#include "mods/builtin_drawing.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

namespace corvyn::mods {

namespace {

// A straight colour (0..255) and an opacity (0..1) that already includes the shape's coverage.
struct Paint {
    float r = 0, g = 0, b = 0, a = 0;
};

struct Rgb {
    float r, g, b;
};

// Pairs a colour with an opacity that the caller has already multiplied by coverage.
Paint with(Rgb c, float alpha) { return {c.r, c.g, c.b, alpha}; }

// Linear blend: t = 0 gives a and t = 1 gives b. For example, channels 44 and 30 at t = 0.5 give
// 37.
Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// How much of a pixel a shape covers, from the signed distance (negative inside) of the pixel's
// centre to the shape's edge: a one-pixel ramp across the edge.
float coverage(float distance) { return std::clamp(0.5f - distance, 0.0f, 1.0f); }

// Layers composited source-over in floating point. They are gathered first and drawn in one
// pass, each pixel through every layer, so no picture-sized float buffer is ever needed.
class Canvas {
public:
    // The canvas is always square, side × side.
    explicit Canvas(std::uint32_t side) : side_(side) {}

    // Shaders run only later, inside image(), so each one must own copies of what it reads. This
    // is why every shader lambda here captures by value.
    template <class Shader>
    void paint(Shader&& shader) {
        layers_.emplace_back(std::forward<Shader>(shader));
    }

    // Layers are applied in the order they were painted, so the first layer is the bottom one.
    RgbaImage image() const {
        RgbaImage out(side_, side_);
        for (std::uint32_t y = 0; y < side_; ++y) {
            for (std::uint32_t x = 0; x < side_; ++x) {
                float d[4] = {0, 0, 0, 0};  // premultiplied
                for (const auto& layer : layers_) {
                    // Each layer is sampled at the pixel centre, which is what the one-pixel
                    // coverage ramp assumes.
                    const Paint p = layer(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
                    // The negated test also skips zero, negative and NaN opacities, so such layers
                    // leave the pixel untouched.
                    if (!(p.a > 0.0f)) continue;
                    const float a = std::min(p.a, 1.0f);
                    // Premultiplied source-over. White at opacity 0.5 over an empty pixel gives
                    // d[0] = 0.5 and d[3] = 0.5.
                    d[0] = p.r / 255.0f * a + d[0] * (1.0f - a);
                    d[1] = p.g / 255.0f * a + d[1] * (1.0f - a);
                    d[2] = p.b / 255.0f * a + d[2] * (1.0f - a);
                    d[3] = a + d[3] * (1.0f - a);
                }
                const auto alpha = static_cast<std::uint8_t>(std::lround(std::clamp(d[3], 0.0f, 1.0f) * 255.0f));
                // Past this point the rounded alpha is at least 1, so d[3] is at least about 0.002
                // and the division below is never by zero.
                if (alpha == 0) continue;  // fully transparent pixels stay (0, 0, 0, 0)
                std::uint8_t* px = out.at(x, y);
                // The division by d[3] un-premultiplies the colour. In the example above, 0.5 /
                // 0.5 gives 1.0, which becomes 255.
                for (int c = 0; c < 3; ++c)
                    px[c] = static_cast<std::uint8_t>(std::lround(std::clamp(d[c] / d[3], 0.0f, 1.0f) * 255.0f));
                px[3] = alpha;
            }
        }
        return out;
    }

private:
    std::uint32_t side_;
    // Kept bottom to top; image() walks the whole list for every pixel.
    std::vector<std::function<Paint(float, float)>> layers_;
};

// Negative inside the circle; at the centre it equals -radius.
float circle(float x, float y, float cx, float cy, float radius) { return std::hypot(x - cx, y - cy) - radius; }

// Distance to a band of width 2 × half_width. With middle 10 and half 1, a distance of 10 from the
// centre gives -1 (inside), 12 gives 1, and the band spans 9 to 11.
float ring(float distance_from_centre, float middle_radius, float half_width) {
    return std::fabs(distance_from_centre - middle_radius) - half_width;
}

// qx and qy are positive outside the box's column and row. Outside a corner the distance is
// Euclidean; inside it is minus the distance to the nearest side.
float box(float x, float y, float x0, float y0, float x1, float y1) {
    // For a box from (0, 0) to (10, 10) and the point (5, 5), qx = qy = -5, so the outside term is
    // 0 and the result is -5.
    const float qx = std::max(x0 - x, x - x1);
    const float qy = std::max(y0 - y, y - y1);
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f);
}

// A horizontal and a vertical bar through (c, c), each `half` thick on either side of the centre
// line and `reach` long on either side of the centre.
float cross(float x, float y, float c, float half, float reach) {
    // The minimum of two distances is the union of the shapes.
    return std::min(box(x, y, c - reach, c - half, c + reach, c + half), box(x, y, c - half, c - reach, c + half, c + reach));
}

// The four arms of a cross from `inner` to `outer` away from the centre.
float arms(float x, float y, float c, float half, float inner, float outer) {
    // Each box starts `inner` from the centre, so the middle stays empty. The crosshair uses that
    // gap and draws its own small centre box.
    return std::min({box(x, y, c + inner, c - half, c + outer, c + half), box(x, y, c - outer, c - half, c - inner, c + half),
                     box(x, y, c - half, c + inner, c + half, c + outer), box(x, y, c - half, c - outer, c + half, c - inner)});
}

// Signed distance to a closed polygon (negative inside, even-odd rule).
float polygon(float x, float y, const std::vector<std::pair<float, float>>& points) {
    // With an empty point list the loop never runs and 1e30 comes back, which gives zero coverage.
    float best = 1e30f;
    bool inside = false;
    // j trails i, so the first edge joins the last vertex to the first and closes the polygon.
    for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
        const auto [xi, yi] = points[i];
        const auto [xj, yj] = points[j];
        const float ex = xj - xi, ey = yj - yi;
        const float wx = x - xi, wy = y - yi;
        // t is the projection of the pixel onto the edge, clamped so the distance is measured to
        // the segment rather than the infinite line.
        const float t = std::clamp((wx * ex + wy * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
        best = std::min(best, std::hypot(wx - ex * t, wy - ey * t));
        // Ray-crossing test. The division by ey runs only when the edge straddles y, so ey is
        // nonzero whenever it is evaluated.
        if (((yi > y) != (yj > y)) && (x < xi + (y - yi) * ex / ey)) inside = !inside;
    }
    return inside ? -best : best;
}

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kLilac{222, 212, 255};
constexpr Rgb kOutline{18, 16, 28};
constexpr float kOutlineAlpha = 0.9f;

// ---- Wheel pictures -------------------------------------------------------------------------

// One wheel picture's geometry: designed at 1920, scaled to the side drawn.
struct Wheel {
    float side;
    float k;  // side / 1920
    float c;  // centre
    float R;  // the picture's radius

    // At side 256: k ≈ 0.133, and c = R = 128.
    explicit Wheel(std::uint32_t s)
        : side(static_cast<float>(s)), k(side / 1920.0f), c(side * 0.5f), R(side * 0.5f) {}

    float distance(float x, float y) const { return std::hypot(x - c, y - c); }
};

// The eight radial dividers at 22.5° + n × 45°, from r0 to r1, fading from `alpha` at r0 to
// nothing at r1.
void paint_dividers(Canvas& canvas, const Wheel& w, Rgb colour, float alpha, float r0, float r1) {
    // Each divider is 5 units wide at 1920, so 2.5 on each side, scaled by k.
    const float half = 2.5f * w.k;
    const float step = std::numbers::pi_v<float> / 4.0f;
    const float first = std::numbers::pi_v<float> / 8.0f;
    canvas.paint([=](float x, float y) {
        const float dx = x - w.c, dy = y - w.c;
        const float angle = std::atan2(dy, dx);
        // Snaps the pixel's angle to the nearest divider angle. An angle of 0.5 rad gives (0.5 −
        // 0.393) / 0.785 ≈ 0.14, which rounds to 0, so theta = π/8.
        const float theta = first + std::round((angle - first) / step) * step;
        // along is the distance from the centre along the divider; across is the perpendicular
        // distance from its centre line.
        const float along = dx * std::cos(theta) + dy * std::sin(theta);
        const float across = std::fabs(-dx * std::sin(theta) + dy * std::cos(theta));
        // The maximum of the strip distance and the radial-range distance is their intersection: a
        // bar from r0 to r1.
        const float d = std::max(across - half, std::max(r0 - along, along - r1));
        // Linear fade: full alpha at r0, half alpha midway, zero at r1.
        const float fade = 1.0f - std::clamp((along - r0) / (r1 - r0), 0.0f, 1.0f);
        return with(colour, alpha * fade * coverage(d));
    });
}

void paint_disc(Canvas& canvas, const Wheel& w, float radius, Rgb colour, float alpha) {
    canvas.paint([=](float x, float y) { return with(colour, alpha * coverage(w.distance(x, y) - radius)); });
}

void paint_ring(Canvas& canvas, const Wheel& w, float middle, float half, Rgb colour, float alpha) {
    canvas.paint([=](float x, float y) { return with(colour, alpha * coverage(ring(w.distance(x, y), middle, half))); });
}

constexpr float kCentreDisc = 447.0f;  // radius of the centre disc at 1920
// Outer end of the dividers at the 1920 scale; it is multiplied by k where it is used.
constexpr float kDividerEnd = 930.0f;

}  // namespace

// Outlines are painted before fills, so the darker edge shows only where the fill is smaller.
RgbaImage draw_cursor_style(std::string_view id) {
    Canvas canvas(64);
    const float c = 32.0f;
    // Turns a distance function into a shader layer. The inner lambda copies colour, alpha and the
    // distance function, so nothing refers to this frame once image() runs.
    auto layer = [&](Rgb colour, float alpha, auto&& distance) {
        canvas.paint([=](float x, float y) { return with(colour, alpha * coverage(distance(x, y))); });
    };
    if (id == "dot") {
        // A faint halo band from radius 9 to 11, then an outline disc of radius 6 under a fill of
        // radius 5, which leaves a one-pixel rim.
        layer(kLilac, 0.4f, [=](float x, float y) { return ring(std::hypot(x - c, y - c), 10.0f, 1.0f); });
        layer(kOutline, kOutlineAlpha, [=](float x, float y) { return circle(x, y, c, c, 6.0f); });
        layer(kLilac, 1.0f, [=](float x, float y) { return circle(x, y, c, c, 5.0f); });
    } else if (id == "crosshair") {
        // The outline cross is 2 thick on each side and reaches 16; the white arms are 1 thick and
        // run from 4 to 15, so a one-pixel outline shows around them.
        layer(kOutline, kOutlineAlpha, [=](float x, float y) { return cross(x, y, c, 2.0f, 16.0f); });
        layer(kWhite, 1.0f, [=](float x, float y) { return arms(x, y, c, 1.0f, 4.0f, 15.0f); });
        layer(kWhite, 1.0f, [=](float x, float y) { return box(x, y, c - 1, c - 1, c + 1, c + 1); });
    } else if (id == "ring") {
        layer(kOutline, kOutlineAlpha, [=](float x, float y) { return ring(std::hypot(x - c, y - c), 10.5f, 2.5f); });
        layer(kWhite, 1.0f, [=](float x, float y) { return ring(std::hypot(x - c, y - c), 10.5f, 1.5f); });
        layer(kOutline, kOutlineAlpha, [=](float x, float y) { return box(x, y, c - 2, c - 2, c + 2, c + 2); });
        layer(kWhite, 1.0f, [=](float x, float y) { return box(x, y, c - 1, c - 1, c + 1, c + 1); });
    } else if (id == "plus") {
        layer(kOutline, kOutlineAlpha, [=](float x, float y) { return cross(x, y, c, 2.0f, 15.0f); });
        layer(kWhite, 1.0f, [=](float x, float y) { return cross(x, y, c, 1.0f, 14.0f); });
    } else if (id == "arrow") {
        // The classic pointer, its tip on the hot spot, the body down and to the right.
        std::vector<std::pair<float, float>> shape = {{0, 0},      {0, 21},      {5, 16.5f}, {8.6f, 24},
                                                       {11.4f, 22.7f}, {7.9f, 15.4f}, {14.5f, 15.4f}};
        // Moves the tip from (0, 0) to the centre (32, 32), the hot spot.
        for (auto& [x, y] : shape) x += c, y += c;
        // Subtracting 1 grows the outline by a pixel, and adding 0.3 shrinks the fill, so the
        // outline band is about 1.3 pixels wide.
        layer(kOutline, kOutlineAlpha, [=](float x, float y) { return polygon(x, y, shape) - 1.0f; });
        layer(kWhite, 1.0f, [=](float x, float y) { return polygon(x, y, shape) + 0.3f; });
    } else {
        // Unknown ids return before any drawing.
        return {};
    }
    return canvas.image();
}

RgbaImage draw_wheel_background(std::string_view id, std::uint32_t side) {
    const Wheel w(side);
    Canvas canvas(side);
    if (id == "dusk") {
        canvas.paint([=](float x, float y) {
            const float d = w.distance(x, y);
            // t runs from 0 at the centre to 1 at the picture's radius and drives both the colour
            // blend and the opacity.
            const float t = std::clamp(d / w.R, 0.0f, 1.0f);
            // Opacity rises from 0.80 at the centre to 0.87 at the edge; coverage(d − R) clips the
            // disc to the picture's circle.
            return with(mix(Rgb{44, 36, 92}, Rgb{30, 24, 66}, t), (0.80f + 0.07f * t) * coverage(d - w.R));
        });
        paint_ring(canvas, w, w.R - 10.0f * w.k, 1.5f * w.k, Rgb{150, 138, 200}, 0.55f);
    } else if (id == "glass") {
        canvas.paint([=](float x, float y) {
            // A vertical gradient: opacity 0.19 at the top falls to 0.10 at the bottom.
            const float alpha = 0.19f + (0.10f - 0.19f) * std::clamp(y / w.side, 0.0f, 1.0f);
            return with(kWhite, alpha * coverage(w.distance(x, y) - w.R));
        });
        paint_ring(canvas, w, w.R - 8.0f * w.k, 2.0f * w.k, kWhite, 0.5f);
    } else if (id == "minimal") {
        paint_disc(canvas, w, w.R, Rgb{14, 14, 18}, 0.58f);
    } else {
        return {};
    }
    return canvas.image();
}

RgbaImage draw_wheel_ring(std::string_view id, std::uint32_t side) {
    const Wheel w(side);
    Canvas canvas(side);
    // Radius of the centre disc at this side; the ring and the dividers' start are measured from
    // it.
    const float centre = kCentreDisc * w.k;
    if (id == "dusk") {
        const Rgb lavender{170, 156, 240};
        paint_disc(canvas, w, centre, Rgb{10, 12, 30}, 1.0f);
        paint_ring(canvas, w, centre, 3.0f * w.k, lavender, 0.9f);
        // The dividers start just outside the centre ring so the two don't overlap.
        paint_dividers(canvas, w, lavender, 0.85f, centre + 10.0f * w.k, kDividerEnd * w.k);
    } else if (id == "glass") {
        paint_disc(canvas, w, centre, Rgb{22, 22, 30}, 0.62f);
        paint_ring(canvas, w, centre, 2.5f * w.k, kWhite, 0.7f);
        paint_dividers(canvas, w, kWhite, 0.56f, centre + 8.0f * w.k, kDividerEnd * w.k);
    } else if (id == "minimal") {
        paint_disc(canvas, w, centre, Rgb{10, 10, 14}, 0.88f);
    } else {
        return {};
    }
    return canvas.image();
}

// Always paints the rim ring, the centre disc and its ring; only the dividers depend on the flag.
RgbaImage draw_wheel_overlay(bool dividers, std::uint32_t side) {
    const Wheel w(side);
    Canvas canvas(side);
    const float centre = 445.0f * w.k;
    paint_ring(canvas, w, w.R - 4.0f * w.k, 4.0f * w.k, kWhite, 0.38f);
    paint_disc(canvas, w, centre, Rgb{10, 10, 14}, 0.46f);
    paint_ring(canvas, w, centre, 2.0f * w.k, kWhite, 0.6f);
    if (dividers) paint_dividers(canvas, w, kWhite, 0.75f, centre + 2.0f * w.k, w.R - 8.0f * w.k);
    return canvas.image();
}

RgbaImage draw_wheel_preview(std::string_view id, std::uint32_t side) {
    RgbaImage background = draw_wheel_background(id, side);
    // An empty background means the id is unknown. Both drawing functions accept the same three
    // ids at side × side, so the ring can be indexed with the background's offsets.
    if (background.empty()) return {};
    const RgbaImage ring_layer = draw_wheel_ring(id, side);
    // Source over, in floating point, so the small picture isn't rounded twice.
    for (std::size_t i = 0; i < background.pixels.size(); i += 4) {
        const float ta = ring_layer.pixels[i + 3] / 255.0f;
        const float ba = background.pixels[i + 3] / 255.0f;
        // Straight-alpha source-over: a ring at 0.5 over an opaque background gives oa = 1.
        const float oa = ta + ba * (1.0f - ta);
        if (oa <= 0.0f) continue;
        for (int c = 0; c < 3; ++c) {
            // The colour is the alpha-weighted mix of both layers, divided by oa to return to
            // straight alpha.
            const float v = (ring_layer.pixels[i + c] * ta + background.pixels[i + c] * ba * (1.0f - ta)) / oa;
            background.pixels[i + c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
        }
        background.pixels[i + 3] = static_cast<std::uint8_t>(std::lround(oa * 255.0f));
    }
    return background;
}

}  // namespace corvyn::mods
