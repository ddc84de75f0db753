/*
 * Makes the emote wheel textures, a PNG for each size in kWheelSizes and each scale suffix in
 * kWheelSuffixes. A style supplies two pictures (background and ring); a user picture is darkened,
 * rounded and topped with a drawn overlay. build_wheel_textures loads and checks its input first,
 * then encodes all textures concurrently with std::async. It writes them into a staging folder and
 * renames that folder over the Emotes folder. The old folder is parked as .wheel-previous until
 * the swap succeeds, so an error leaves the old set in place.
 */
#include "mods/wheel_textures.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <vector>

#include "mods/builtin_drawing.h"
#include "mods/image_codec.h"
#include "mods/image_ops.h"
#include "util/fs.h"

namespace corvyn::mods {

namespace fs = std::filesystem;

namespace {

fs::path emotes_folder(const fs::path& mods_folder) {
    return mods_folder / "content" / "textures" / "ui" / "Emotes";
}

fs::path texture_file(const fs::path& emotes, std::string_view size_name, std::string_view texture_name,
                      std::string_view suffix) {
    // Each size has its own subfolder, and the file name is the texture name plus suffix plus
    // ".png".
    return emotes / std::string(size_name) / (std::string(texture_name) + std::string(suffix) + ".png");
}

// One texture to write: where, and its PNG bytes or the encoder's error.
struct Texture {
    // These views point into the kWheelSizes and kWheelSuffixes entries or into string literals,
    // which outlive the Texture.
    std::string_view size;
    std::string_view name;
    std::string_view suffix;
    tl::expected<std::string, std::string> png;
};

void remove_folder_quietly(const fs::path& folder) {
    std::error_code ec;
    // symlink_status is used so that a dangling link is also seen as present and removed. Any
    // error from the removal is ignored.
    if (fs::exists(fs::symlink_status(folder, ec))) (void)util::remove_dir_all_owned(folder);
}

}  // namespace

std::string wheel_texture_relative_path(std::string_view size_name, std::string_view texture_name,
                                        std::string_view suffix) {
    // The path is built with backslash separators after kWheelTextureFolder, independent of the
    // host's path type.
    std::string path(kWheelTextureFolder);
    path += '\\';
    path += size_name;
    path += '\\';
    path += texture_name;
    path += suffix;
    path += ".png";
    return path;
}

RgbaImage crop_to_square(const RgbaImage& picture, std::uint32_t side) {
    const std::uint32_t m = std::min(picture.width, picture.height);
    // Takes the centred square of the shorter side and scales it to `side`. For 1920 × 1080: m =
    // 1080, x offset 420, y offset 0.
    return resize_region(picture, (picture.width - m) / 2, (picture.height - m) / 2, m, m, side, side,
                         ResizeFilter::Lanczos3);
}

void darken_and_round(RgbaImage& picture, int dim) {
    const float r = static_cast<float>(picture.width) * 0.5f;
    // dim is capped at 80, so at least a fifth of the brightness stays. dim = 30 gives keep = 0.7,
    // and a channel of 200 becomes 140.
    const float keep = 1.0f - static_cast<float>(std::min(dim, 80)) / 100.0f;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            std::uint8_t* p = picture.at(x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(std::clamp(std::round(p[c] * keep), 0.0f, 255.0f));
            // The radius uses the width only, which relies on the square input from
            // crop_to_square.
            const float d = std::hypot(static_cast<float>(x) + 0.5f - r, static_cast<float>(y) + 0.5f - r);
            // This gives a one-pixel soft edge. Centres at least one pixel inside the circle keep
            // full alpha, centres on or beyond the radius become transparent, and the ring between
            // is scaled.
            const float m = std::clamp(r - d, 0.0f, 1.0f);
            p[3] = static_cast<std::uint8_t>(std::clamp(std::round(p[3] * m), 0.0f, 255.0f));
        }
    }
}

tl::expected<void, std::string> write_wheel_texture(const fs::path& folder, std::string_view size_name,
                                                    std::string_view texture_name, std::string_view suffix,
                                                    const RgbaImage& picture) {
    auto png = encode_png(picture);
    if (!png) return tl::unexpected(png.error());
    // Unlike build_wheel_textures, this writes straight into the live Emotes folder, one file at a
    // time, with no staging.
    auto written = util::write_file_atomic(texture_file(emotes_folder(folder), size_name, texture_name, suffix), *png);
    if (!written) return tl::unexpected(written.error().text);
    return {};
}

tl::expected<void, std::string> build_wheel_textures(const fs::path& mods_folder, const WheelTextureSource& source,
                                                     const PictureReader& read_picture, bool dividers, int dim) {
    // Load everything first: nothing on disk changes when a picture or style is refused.
    RgbaImage first;   // the style's background, or the user's picture
    RgbaImage second;  // the style's ring, or the overlay
    const bool style = source.style.has_value();
    if (style) {
        const bool known = std::any_of(kWheelStyles.begin(), kWheelStyles.end(),
                                       [&](const WheelStyle& s) { return s.id == *source.style; });
        if (!known) return tl::unexpected(std::string("Unknown emote wheel style."));
        first = draw_wheel_background(*source.style, kWheelPictureSide);
        second = draw_wheel_ring(*source.style, kWheelPictureSide);
    } else {
        if (!source.picture) return tl::unexpected(std::string("Choose an image."));
        auto picture = read_picture(*source.picture);
        if (!picture) return tl::unexpected(picture.error());
        if (picture->empty()) return tl::unexpected(std::string("The picture has no pixels."));
        first = std::move(*picture);
        second = draw_wheel_overlay(dividers, kWheelPictureSide);
    }

    // Each side is scaled from the loaded pictures, never from a smaller texture; the sides are
    // independent, so they are made at once.
    std::vector<std::future<std::vector<Texture>>> jobs;
    for (const auto& size : kWheelSizes) {
        for (const auto& suffix : kWheelSuffixes) {
            // first and second are captured by reference and only read, so all jobs can share
            // them. size and suffix are copied.
            jobs.push_back(std::async(std::launch::async, [&, size, suffix] {
                // For example, a base side of 64 with a scale of 2 gives 128. Each texture is
                // scaled straight from the full-size source.
                const std::uint32_t side = size.base_side * suffix.scale;
                std::vector<Texture> made;
                if (style) {
                    made.push_back({size.name, "CircleBackground", suffix.suffix, encode_png(crop_to_square(first, side))});
                    made.push_back({size.name, "SegmentedCircle", suffix.suffix, encode_png(crop_to_square(second, side))});
                } else {
                    RgbaImage texture = crop_to_square(first, side);
                    darken_and_round(texture, dim);
                    // The overlay is drawn over the darkened, rounded picture, so the dividers
                    // keep their own brightness.
                    blend_over(texture, crop_to_square(second, side), 0, 0);
                    made.push_back({size.name, "SegmentedCircle", suffix.suffix, encode_png(texture)});
                }
                return made;
            }));
        }
    }
    std::vector<Texture> textures;
    // Jobs are collected in launch order, so textures are ordered by size and then suffix. get
    // also rethrows any exception a job raised.
    for (auto& job : jobs)
        for (auto& texture : job.get()) textures.push_back(std::move(texture));

    // Written into a staging folder beside the textures and swapped in whole.
    const fs::path staging = mods_folder / ".wheel-staging";
    const fs::path previous = mods_folder / ".wheel-previous";
    const fs::path target = emotes_folder(mods_folder);
    // Leftovers from an interrupted run are cleared so the staging folder holds only this set.
    remove_folder_quietly(staging);
    for (const auto& texture : textures) {
        // Encoding errors are reported only here, once every job has finished. The first failure
        // in order wins, and nothing live has changed.
        if (!texture.png) {
            remove_folder_quietly(staging);
            return tl::unexpected(texture.png.error());
        }
        auto written = util::write_file_atomic(texture_file(staging, texture.size, texture.name, texture.suffix),
                                               *texture.png);
        if (!written) {
            remove_folder_quietly(staging);
            return tl::unexpected(written.error().text);
        }
    }

    std::error_code ec;
    // The parent must exist for the rename into place to have a destination.
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        remove_folder_quietly(staging);
        return tl::unexpected(util::io_error_from_code(ec).text);
    }
    // A stale .wheel-previous would block the rename of the live folder onto that name.
    remove_folder_quietly(previous);
    const bool had_previous = fs::exists(fs::symlink_status(target, ec));
    if (had_previous) {
        if (auto moved = util::rename_file(target, previous); !moved) {
            remove_folder_quietly(staging);
            return tl::unexpected(moved.error().text);
        }
    }
    if (auto moved = util::rename_file(staging, target); !moved) {
        // The old folder is put back so the textures aren't left missing. Any error from that
        // restore is ignored.
        if (had_previous) (void)util::rename_file(previous, target);
        remove_folder_quietly(staging);
        return tl::unexpected(moved.error().text);
    }
    // Once the new set is in place, the parked old set is removed.
    remove_folder_quietly(previous);
    return {};
}

}  // namespace corvyn::mods
