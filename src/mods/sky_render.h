#pragma once

// The sky cube: the six faces drawn from a colour function (a style or a panorama), the
// recognition of which side a picture is for, and the reading of sky pictures.

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mods/image.h"

namespace corvyn::mods {

enum class SkySide { bk, dn, ft, lf, rt, up };

inline constexpr std::array<SkySide, 6> kSkySides{SkySide::bk, SkySide::dn, SkySide::ft,
                                                  SkySide::lf, SkySide::rt, SkySide::up};

std::string_view sky_side_code(SkySide side);

struct SkyStyle {
    std::string_view id;
    std::string_view label;
};

inline constexpr std::array<SkyStyle, 5> kSkyStyles{{
    {"midnight", "Midnight"},
    {"sunset", "Sunset"},
    {"dawn", "Dawn"},
    {"overcast", "Overcast"},
    {"void", "Void"},
}};

inline constexpr std::uint32_t kSkyFaceSide = 1024;

struct Direction {
    float x, y, z;
};

// Channels meant for 0..255.
struct SkyColour {
    float r, g, b;
};

// Maps a unit direction to a colour; called from several threads at once.
using SkyColourFunction = std::function<SkyColour(const Direction&)>;

struct SkyFace {
    SkySide side;
    RgbaImage image;
};

// The unit direction through the point (u, v) of a face, u and v in 0..1 from the top-left.
Direction face_direction(SkySide side, float u, float v);

// Bilinear sample of an equirectangular picture: the middle column faces −z, the top row is
// straight up, the left and right edges meet at +z. Alpha is ignored.
SkyColour sample_panorama(const RgbaImage& picture, const Direction& direction);

// The styles' shared gradient over the vertical component y.
SkyColour sky_gradient(float y, SkyColour below, SkyColour horizon, SkyColour low, SkyColour zenith);

// The colour function of a style (ids compared exactly); none for another id.
std::optional<SkyColourFunction> sky_style_colours(std::string_view id);

// The six faces in side order, drawn on six threads. A failure in any of them is rethrown here.
std::array<SkyFace, 6> render_sky_faces(std::uint32_t size, const SkyColourFunction& colours);

// The side a picture's file name names, or none (no side, or more than one).
std::optional<SkySide> match_face_side(std::string_view file_name);

// Whether a panorama's width ÷ height (single precision) lies within 1.6..2.4.
bool panorama_aspect_fits(std::uint32_t width, std::uint32_t height);

// The size a panorama is sampled at: wider than 4096 shrinks it to fit 4096 × 2048 (factor in
// double precision, sides rounded half away from zero, at least 1); otherwise unchanged.
std::pair<std::uint32_t, std::uint32_t> panorama_sample_size(std::uint32_t width, std::uint32_t height);

// The panorama at its sample size (triangle filter).
RgbaImage prepare_panorama(const RgbaImage& picture);

// Reads and decodes one sky picture (at most 64 MiB on disk), or the reason text.
tl::expected<RgbaImage, std::string> read_sky_picture(const std::filesystem::path& path);

}  // namespace corvyn::mods
