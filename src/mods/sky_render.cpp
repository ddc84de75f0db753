/*
 * Builds the sky cube's pixels and reads the pictures that feed it. Each face pixel is mapped to a
 * unit direction by face_direction and coloured by a SkyColourFunction: either a style from
 * sky_style_colours (a vertical gradient from sky_gradient, plus stars or a sun glow) or a
 * bilinear panorama lookup from sample_panorama. render_sky_faces runs that per face on a task
 * group and turns the floats into RGBA bytes. match_face_side and lower_for_matching work out
 * which side a picture's file name is for. read_sky_picture, panorama_aspect_fits,
 * panorama_sample_size and prepare_panorama load a panorama and cap its size.
 */
#include "mods/sky_render.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include "mods/image_codec.h"
#include "mods/image_ops.h"
#include "util/elastic_pool.h"
#include "util/fs.h"
#include "util/text.h"

namespace corvyn::mods {

namespace {

// Unpacks 0xRRGGBB into three 0..255 float channels.
SkyColour hex(std::uint32_t rgb) {
    return {static_cast<float>((rgb >> 16) & 0xFF), static_cast<float>((rgb >> 8) & 0xFF),
            static_cast<float>(rgb & 0xFF)};
}

// Linear blend per channel: t = 0 gives a, t = 1 gives b, t = 0.5 the midpoint.
SkyColour mix(SkyColour a, SkyColour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

float dot(const Direction& a, const Direction& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Gradient {
    SkyColour below, horizon, low, zenith;
    SkyColour at(float y) const { return sky_gradient(y, below, horizon, low, zenith); }
};

// floor(v) as a signed 32-bit integer, saturating; not a number gives 0.
std::int32_t saturating_cell(float v) {
    if (std::isnan(v)) return 0;
    const float f = std::floor(v);
    if (f >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (f <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(f);
}

SkyColour with_stars(const Direction& d, SkyColour base) {
    // Stars only above the horizon band. The negated comparison also sends a NaN y back unchanged.
    if (!(d.y >= 0.02f)) return base;
    // Scaling by 260 splits the space around the unit sphere into unit cells. Each cell gets a
    // hash from its integer corner, so a given direction always lands on the same star or on none.
    const float px = 260.0f * d.x, py = 260.0f * d.y, pz = 260.0f * d.z;
    const std::int32_t cx = saturating_cell(px), cy = saturating_cell(py), cz = saturating_cell(pz);
    std::uint32_t h = (static_cast<std::uint32_t>(cx) * 73856093u) ^ (static_cast<std::uint32_t>(cy) * 19349663u) ^
                      (static_cast<std::uint32_t>(cz) * 83492791u);
    h ^= h >> 13;
    h *= 1540483477u;
    h ^= h >> 15;
    // Only remainders 0..6 of 1000 light a cell, so about 7 cells in 1000 hold a star.
    if (h % 1000 > 6) return base;
    const float rx = px - (static_cast<float>(cx) + 0.5f);
    const float ry = py - (static_cast<float>(cy) + 0.5f);
    const float rz = pz - (static_cast<float>(cz) + 0.5f);
    // Distance from the cell centre. The star's brightness reaches zero at r = 0.625, which keeps
    // it a small dot inside its cell.
    const float r = std::sqrt(rx * rx + ry * ry + rz * rz);
    // Three factors: a fade toward the horizon that reaches full strength at y ≥ 1/3; a falloff
    // from the centre; and a per-star brightness of 0.35..0.999 taken from the hash. The sum can
    // exceed 255, and render_sky_faces clamps it.
    const float s = std::min(3.0f * d.y, 1.0f) * std::max(0.0f, 1.0f - 1.6f * r) *
                    (static_cast<float>(h % 650) / 1000.0f + 0.35f) * 255.0f;
    return {base.r + s, base.g + s, base.b + 0.95f * s};
}

// The full lower case as far as a match with the side words (all ASCII) can tell: ASCII
// letters, and the two characters whose lower case holds ASCII (KELVIN SIGN is "k", I WITH
// DOT ABOVE is "i" and a combining dot). Every other character lower-cases to something that
// still isn't ASCII, so it is kept as it is.
std::string lower_for_matching(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t cp = util::next_code_point(text, i);
        // ASCII is lower-cased directly. Bytes below 0x80 that aren't letters pass through as they
        // are.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp));
        } else if (cp == 0x212A) {
            out.push_back('k');
        } else if (cp == 0x0130) {
            out += "i\xCC\x87";
        } else {
            // next_code_point has moved i past the whole sequence, so the original bytes of that
            // character are copied unchanged.
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

struct SideWords {
    SkySide side;
    // Unused slots are empty strings, and match_face_side skips them. Only dn has three words.
    std::array<std::string_view, 3> words;
};

constexpr std::array<SideWords, 6> kSideWords{{
    {SkySide::bk, {"back", "bk", ""}},
    {SkySide::dn, {"down", "bottom", "dn"}},
    {SkySide::ft, {"front", "ft", ""}},
    {SkySide::lf, {"left", "lf", ""}},
    {SkySide::rt, {"right", "rt", ""}},
    {SkySide::up, {"top", "up", ""}},
}};

}  // namespace

std::string_view sky_side_code(SkySide side) {
    switch (side) {
        case SkySide::bk: return "bk";
        case SkySide::dn: return "dn";
        case SkySide::ft: return "ft";
        case SkySide::lf: return "lf";
        case SkySide::rt: return "rt";
        case SkySide::up: return "up";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

Direction face_direction(SkySide side, float u, float v) {
    // Maps u and v in 0..1 to a and b in −1..1, with b pointing up. For example, the centre of ft
    // (u = v = 0.5) gives (0, 0, −1). Its top-left corner (0, 0) gives (−1, 1, −1), which is then
    // divided by √3.
    const float a = 2.0f * u - 1.0f;
    const float b = 1.0f - 2.0f * v;
    Direction d{};
    switch (side) {
        case SkySide::bk: d = {-a, b, 1.0f}; break;
        case SkySide::dn: d = {-b, -1.0f, -a}; break;
        case SkySide::ft: d = {a, b, -1.0f}; break;
        case SkySide::lf: d = {1.0f, b, a}; break;
        case SkySide::rt: d = {-1.0f, b, -a}; break;
        case SkySide::up: d = {b, 1.0f, -a}; break;
    }
    const float n = std::sqrt(dot(d, d));
    return {d.x / n, d.y / n, d.z / n};
}

SkyColour sample_panorama(const RgbaImage& picture, const Direction& direction) {
    // An empty picture has no pixels to index, so it gives black.
    if (picture.empty()) return {0, 0, 0};
    const auto w = static_cast<std::int64_t>(picture.width);
    const auto h = static_cast<std::int64_t>(picture.height);
    const float longitude = std::atan2(direction.x, -direction.z);
    const float latitude = std::asin(std::clamp(direction.y, -1.0f, 1.0f));
    // For a direction of (0, 0, −1) on a 2048-wide picture: longitude 0 gives u = 1023.5, an even
    // blend of columns 1023 and 1024. The −0.5 places sample points on pixel centres.
    float u = (longitude / 6.2831855f + 0.5f) * static_cast<float>(w) - 0.5f;
    // Straight up gives latitude π/2, so v = −0.5. The floor is then −1, and clamp_row reads row 0
    // for both rows.
    float v = (latitude / -3.1415927f + 0.5f) * static_cast<float>(h) - 0.5f;
    if (!std::isfinite(u)) u = 0.0f;
    if (!std::isfinite(v)) v = 0.0f;
    const float fu = std::floor(u);
    const float fv = std::floor(v);
    const auto x0 = static_cast<std::int64_t>(fu);
    const auto y0 = static_cast<std::int64_t>(fv);
    // Columns wrap around, so x = −1 on a 2048-wide picture reads column 2047 and the seam at +z
    // blends smoothly. Rows are clamped at the poles instead.
    auto wrap = [&](std::int64_t x) { return static_cast<std::uint32_t>(((x % w) + w) % w); };
    auto clamp_row = [&](std::int64_t y) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(y, 0, h - 1)); };
    const float fx = std::clamp(u - fu, 0.0f, 1.0f);
    const float fy = std::clamp(v - fv, 0.0f, 1.0f);
    const std::uint8_t* a = picture.at(wrap(x0), clamp_row(y0));
    const std::uint8_t* b = picture.at(wrap(x0 + 1), clamp_row(y0));
    const std::uint8_t* c = picture.at(wrap(x0), clamp_row(y0 + 1));
    const std::uint8_t* d = picture.at(wrap(x0 + 1), clamp_row(y0 + 1));
    float out[3];
    for (int i = 0; i < 3; ++i) {
        const float top = a[i] + (static_cast<float>(b[i]) - a[i]) * fx;
        const float bottom = c[i] + (static_cast<float>(d[i]) - c[i]) * fx;
        out[i] = top + (bottom - top) * fy;
    }
    return {out[0], out[1], out[2]};
}

SkyColour sky_gradient(float y, SkyColour below, SkyColour horizon, SkyColour low, SkyColour zenith) {
    // Below the horizon, the blend toward `below` reaches full strength at y = −0.25. The 0.6
    // power makes it darken quickly just under the horizon.
    if (y < 0.0f) return mix(horizon, below, std::clamp(std::pow(-4.0f * y, 0.6f), 0.0f, 1.0f));
    // For example, y = 0.125 is halfway between horizon and low. At y = 0.25 the colour is exactly
    // low, which matches the start of the last band.
    if (y < 0.25f) return mix(horizon, low, std::clamp(4.0f * y, 0.0f, 1.0f));
    // The band from 0.25 to 1 runs low → zenith. y = 1 gives zenith.
    return mix(low, zenith, std::clamp(std::pow((y - 0.25f) / 0.75f, 0.8f), 0.0f, 1.0f));
}

std::optional<SkyColourFunction> sky_style_colours(std::string_view id) {
    if (id == "midnight") {
        const Gradient g{hex(0x05060C), hex(0x1D2550), hex(0x111739), hex(0x04050D)};
        return SkyColourFunction([g](const Direction& d) { return with_stars(d, g.at(d.y)); });
    }
    if (id == "sunset") {
        const Gradient g{hex(0x2A1A2A), hex(0xFFA05A), hex(0xD8667A), hex(0x2C2F6B)};
        return SkyColourFunction([g](const Direction& d) {
            // Closeness is the cosine to the sun's direction minus 1. It is about 0 toward the sun
            // and −2 directly away from it.
            const float closeness = dot(d, Direction{0.0f, 0.08f, -0.997f}) - 1.0f;
            // Two glows are added: a tight core (scale 0.02) and a wide halo (exp(4c)). Facing the
            // sun the sum passes 1 and is capped, so the colour there is fully the sun colour.
            const float glow = std::min(1.0f, 0.9f * std::exp(closeness / 0.02f) + 0.35f * std::exp(4.0f * closeness));
            return mix(g.at(d.y), SkyColour{255, 226, 170}, glow);
        });
    }
    if (id == "dawn") {
        const Gradient g{hex(0x6F7F9F), hex(0xFFD8C2), hex(0xC7D6F0), hex(0x7EA6E0)};
        return SkyColourFunction([g](const Direction& d) {
            const float closeness = dot(d, Direction{0.6f, 0.1f, -0.79f}) - 1.0f;
            // The dawn glow is a single, wider core (scale 0.05) at no more than 0.8 strength, so
            // it never fully replaces the gradient.
            const float glow = std::min(1.0f, 0.8f * std::exp(closeness / 0.05f));
            return mix(g.at(d.y), SkyColour{255, 244, 225}, glow);
        });
    }
    if (id == "overcast") {
        const Gradient g{hex(0x5D636B), hex(0xC6CBD2), hex(0xA6ADB7), hex(0x858D98)};
        return SkyColourFunction([g](const Direction& d) { return g.at(d.y); });
    }
    if (id == "void") return SkyColourFunction([](const Direction&) { return SkyColour{0, 0, 0}; });
    return std::nullopt;
}

std::array<SkyFace, 6> render_sky_faces(std::uint32_t size, const SkyColourFunction& colours) {
    std::array<SkyFace, 6> faces;
    // Every task writes only its own index in faces and failures, so the tasks share no written
    // slot.
    std::array<std::exception_ptr, 6> failures;
    auto draw = [&](std::size_t index) {
        try {
            const SkySide side = kSkySides[index];
            RgbaImage image(size, size);
            // NaN becomes 0, and other values are clamped and then truncated, so 200.7 becomes
            // 200.
            auto channel = [](float v) {
                if (std::isnan(v)) return std::uint8_t{0};
                return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
            };
            for (std::uint32_t r = 0; r < size; ++r) {
                for (std::uint32_t c = 0; c < size; ++c) {
                    // The sample is taken at pixel centres. With size 1024, column 0 is at u =
                    // 0.5/1024, never exactly on the edge.
                    const float u = (static_cast<float>(c) + 0.5f) / static_cast<float>(size);
                    const float v = (static_cast<float>(r) + 0.5f) / static_cast<float>(size);
                    const SkyColour colour = colours(face_direction(side, u, v));
                    std::uint8_t* px = image.at(c, r);
                    px[0] = channel(colour.r);
                    px[1] = channel(colour.g);
                    px[2] = channel(colour.b);
                    px[3] = 255;
                }
            }
            faces[index] = SkyFace{side, std::move(image)};
        } catch (...) {
            failures[index] = std::current_exception();
        }
    };
    util::TaskGroup tasks;
    for (std::size_t i = 0; i < 6; ++i) {
        // No thread to be had: that face is drawn here instead.
        if (!tasks.run([&draw, i] { draw(i); })) draw(i);
    }
    // draw and the arrays live on this stack, so every task must have finished before the function
    // can rethrow or return.
    tasks.wait();
    // Failures are checked in side order, so the lowest-numbered failed face is the one rethrown.
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return faces;
}

std::optional<SkySide> match_face_side(std::string_view file_name) {
    std::string_view stem_view = file_name;
    const auto dot_at = file_name.rfind('.');
    // The dot must not be at position 0: ".bk" keeps its whole name as the stem, and ".." is kept
    // as it is.
    if (dot_at != std::string_view::npos && dot_at != 0 && file_name != "..") stem_view = file_name.substr(0, dot_at);
    const std::string stem = lower_for_matching(stem_view);

    std::vector<std::string_view> stem_words;
    // Words are runs of lower-case ASCII letters and digits. Everything else separates them,
    // including any non-ASCII bytes. "Sky_Left.png" gives the words {sky, left}.
    for (std::size_t i = 0; i < stem.size();) {
        auto is_word = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); };
        if (!is_word(stem[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < stem.size() && is_word(stem[j])) ++j;
        stem_words.push_back(std::string_view(stem).substr(i, j - i));
        i = j;
    }

    // Stages from the surest to the loosest; the first stage that matches anything decides, and
    // it must name exactly one side ("sky_left" is lf by its whole word even though it also
    // ends with "ft"; "front_left" names two sides by whole words and stays refused).
    using Test = bool (*)(std::string_view stem, const std::vector<std::string_view>& words, std::string_view word);
    const Test stages[] = {
        [](std::string_view s, const std::vector<std::string_view>&, std::string_view w) { return s == w; },
        [](std::string_view, const std::vector<std::string_view>& ws, std::string_view w) {
            return std::find(ws.begin(), ws.end(), w) != ws.end();
        },
        [](std::string_view s, const std::vector<std::string_view>&, std::string_view w) { return s.ends_with(w); },
        [](std::string_view s, const std::vector<std::string_view>&, std::string_view w) {
            // Stage four: a substring match, allowed only for words longer than two letters, so
            // short codes such as "up" or "rt" can't hit inside ordinary words.
            return w.size() > 2 && s.find(w) != std::string_view::npos;
        },
    };
    for (const Test test : stages) {
        std::optional<SkySide> found;
        int count = 0;
        for (const auto& entry : kSideWords) {
            const bool matches = std::any_of(entry.words.begin(), entry.words.end(), [&](std::string_view w) {
                return !w.empty() && test(stem, stem_words, w);
            });
            if (matches) {
                found = entry.side;
                ++count;
            }
        }
        if (count == 1) return found;
        // Two sides at the surest matching stage is ambiguous. The looser stages are not tried.
        if (count > 1) return std::nullopt;
    }
    return std::nullopt;
}

bool panorama_aspect_fits(std::uint32_t width, std::uint32_t height) {
    // A height of 0 is treated as 1 to avoid a division by zero. 4096 × 2048 gives 2.0 and fits;
    // 1000 × 1000 gives 1.0 and doesn't.
    const float ratio = static_cast<float>(width) / static_cast<float>(std::max<std::uint32_t>(height, 1));
    return ratio >= 1.6f && ratio <= 2.4f;
}

std::pair<std::uint32_t, std::uint32_t> panorama_sample_size(std::uint32_t width, std::uint32_t height) {
    // Only the width is tested. An 8192 × 4096 picture goes to fit_within with a 4096 × 2048 box,
    // while one 4096 or narrower keeps its size whatever its height.
    if (width <= 4096) return {width, height};
    return fit_within(width, height, 4096, 2048);
}

RgbaImage prepare_panorama(const RgbaImage& picture) {
    const auto [width, height] = panorama_sample_size(picture.width, picture.height);
    return resize_image(picture, width, height, ResizeFilter::Triangle);
}

tl::expected<RgbaImage, std::string> read_sky_picture(const std::filesystem::path& path) {
    // 64 × 1024 × 1024 bytes.
    constexpr std::uint64_t kLimit = 67'108'864;
    std::error_code ec;
    // Checking the size first refuses an oversized file before anything is read.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return tl::unexpected("Couldn't read that file: " + util::io_error_from_code(ec).text);
    if (size > kLimit) return tl::unexpected(std::string("That picture is larger than 64 MB."));
    auto bytes = util::read_file_bounded(path, kLimit);
    if (!bytes) {
        // The bounded read still enforces the limit, for a file that grew after its size was
        // checked, and reports it with the same text.
        if (bytes.error().kind == util::IoKind::FileTooLarge)
            return tl::unexpected(std::string("That picture is larger than 64 MB."));
        return tl::unexpected("Couldn't read that file: " + bytes.error().text);
    }
    auto image = decode_image(*bytes);
    if (!image) return tl::unexpected(std::string("That file isn't a picture Corvyn can read (PNG, JPEG or WebP)."));
    return image;
}

}  // namespace corvyn::mods
