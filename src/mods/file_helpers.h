#pragma once

// Small operations the customisations share: colour texts, picked file names, kept copies of
// picked pictures, the customisation problem, build names, Roblox's own copy of a content file
// and another launcher's font.

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/problem.h"
#include "mods/image.h"

namespace corvyn::mods {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// "#RRGGBB" or "RRGGBB", either case.
std::optional<Rgb> parse_hex_color(std::string_view text);

// No text: no colour. A text that isn't a colour: the customisation problem.
tl::expected<std::optional<Rgb>, core::Problem> validate_accent_color(const std::optional<std::string>& text);

// The display name of a picked file: its last component, at most 80 characters; "file" when none.
std::string picked_file_name(const std::filesystem::path& path);

// The label of a font given by its path: the file name without its extension, at most 80
// characters; "file" when none.
std::string font_label_from_path(const std::filesystem::path& path);

// The first 80 characters (Unicode scalar values) of a text.
std::string truncate_display_name(std::string_view text);

// The problem every customisation replies when a picked file or a value fails a check.
core::Problem mods_file_problem(std::string reason);

// Picked pictures may be at most this large.
inline constexpr uint64_t kMaxPickedImageBytes = 20'971'520;
// Reads and decodes a picked picture (PNG, JPEG or WebP, told by its content); the reason text
// when it can't be used.
tl::expected<RgbaImage, std::string> read_picked_image(const std::filesystem::path& path);

// Reads a picked picture (the size from its metadata first), decodes it, and only then keeps its
// bytes as sources/<kept name>: a refused picture leaves the earlier kept copy in place. A file
// that can't be read is "Couldn't read that image."; one too large or not a picture, the
// customisation problem with the reason of read_picked_image.
struct KeptPicture {
    RgbaImage image;
    std::filesystem::path kept;
};
tl::expected<KeptPicture, core::Problem> read_and_keep_picked_image(const std::filesystem::path& mods_folder,
                                                                    std::string_view kept_name,
                                                                    const std::filesystem::path& picked);

// sources/<kept name> when an existing file (links followed) is there.
std::optional<std::filesystem::path> kept_source_path(const std::filesystem::path& mods_folder,
                                                      std::string_view kept_name);

// The build name of a version folder: its last component when it is valid UTF-8 and a real name,
// else "unknown".
std::string file_name_or_unknown(const std::filesystem::path& path);

// Roblox's own copy of a content file of an install: the kept original of its build when there is
// one, else the version folder's file.
std::optional<std::string> read_roblox_own_file(const std::filesystem::path& originals_folder,
                                                const std::filesystem::path& version_folder,
                                                std::string_view relative);

// The other launchers whose custom font can be taken, in order.
inline constexpr std::array<std::string_view, 2> kLauncherNames = {"Fishstrap", "Bloxstrap"};
// <local app data>/<launcher>/Modifications/content/fonts/CustomFont.ttf when it is a file.
std::optional<std::filesystem::path> find_launcher_font(const std::filesystem::path& local_app_data,
                                                        std::string_view launcher);

}  // namespace corvyn::mods
