#pragma once

// The emote wheel textures kept in the mods folder: built from a style or from a picked picture.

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

struct WheelStyle {
    std::string_view id;
    std::string_view label;
};

inline constexpr std::array<WheelStyle, 3> kWheelStyles{{
    {"dusk", "Dusk"},
    {"glass", "Glass"},
    {"minimal", "Minimal"},
}};

// The side of a style's small preview picture (the page's tiles).
inline constexpr std::uint32_t kWheelPreviewSide = 192;
// The side the style pictures and overlays are made at before each texture is scaled from them.
inline constexpr std::uint32_t kWheelPictureSide = 1920;

struct WheelSize {
    std::string_view name;
    std::uint32_t base_side;
};
inline constexpr std::array<WheelSize, 3> kWheelSizes{{{"Small", 300}, {"Large", 400}, {"TenFoot", 640}}};

struct WheelSuffix {
    std::string_view suffix;
    std::uint32_t scale;
};
inline constexpr std::array<WheelSuffix, 3> kWheelSuffixes{{{"", 1}, {"@2x", 2}, {"@3x", 3}}};

// "content\textures\ui\Emotes", relative to the mods folder and to a version folder.
inline constexpr std::string_view kWheelTextureFolder = "content\\textures\\ui\\Emotes";

// "content\textures\ui\Emotes\<size>\<texture><suffix>.png"
std::string wheel_texture_relative_path(std::string_view size_name, std::string_view texture_name,
                                        std::string_view suffix);

// Where the wheel's textures come from: a style id, or the picture at a path (none when the
// caller has no picture to give).
struct WheelTextureSource {
    std::optional<std::string> style;
    std::optional<std::filesystem::path> picture;

    static WheelTextureSource of_style(std::string id) { return {std::move(id), std::nullopt}; }
    static WheelTextureSource of_picture(std::optional<std::filesystem::path> path) {
        return {std::nullopt, std::move(path)};
    }
};

// Reads and decodes a picked picture, giving the reason text on failure.
using PictureReader = std::function<tl::expected<RgbaImage, std::string>(const std::filesystem::path&)>;

// Rebuilds every kept wheel texture: a style writes CircleBackground and SegmentedCircle at all
// nine sizes, a picture nine SegmentedCircle textures (cropped round, darkened by dim, under
// the overlay). The set is made in a staging folder and put in place only once all of it is
// written, so a failure leaves the previous textures whole. Gives the reason on failure.
tl::expected<void, std::string> build_wheel_textures(const std::filesystem::path& mods_folder,
                                                     const WheelTextureSource& source,
                                                     const PictureReader& read_picture, bool dividers, int dim);

// The largest centred square of the picture (start rounded down), scaled to side × side with
// Lanczos3.
RgbaImage crop_to_square(const RgbaImage& picture, std::uint32_t side);

// Multiplies the colours by 1 − min(dim, 80) ÷ 100 and cuts the picture to a disc with a soft
// one-pixel edge.
void darken_and_round(RgbaImage& picture, int dim);

// Encodes the picture and writes it at the texture's relative path under `folder`.
tl::expected<void, std::string> write_wheel_texture(const std::filesystem::path& folder, std::string_view size_name,
                                                    std::string_view texture_name, std::string_view suffix,
                                                    const RgbaImage& picture);

}  // namespace corvyn::mods
