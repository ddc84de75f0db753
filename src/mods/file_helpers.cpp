/*
 * Shared helpers for the customisation commands: parsing a hex colour, shortening file names for
 * display, reading and decoding a picked picture under a size cap, keeping its bytes under the
 * mods folder's sources folder, and locating Roblox's own copy of a content file or another
 * launcher's custom font. Picked pictures are checked in a fixed order: size from metadata, then a
 * bounded read, then decoding, and only then any write. As a result, a refused picture changes
 * nothing on disk. Failures come back either as plain reason text or as a core::Problem built by
 * mods_file_problem or core::io_problem.
 */
#include "mods/file_helpers.h"

#include <system_error>

#include "mods/image_codec.h"
#include "mods/ledger.h"
#include "util/fs.h"
#include "util/text.h"

namespace corvyn::mods {

namespace {

namespace fs = std::filesystem;

// The value of one hexadecimal digit, or -1 for anything else, including a sign or a space.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Rgb> parse_hex_color(std::string_view text) {
    // One leading # is dropped and exactly six digits must remain, so "#abc" and "##a596ff" both
    // fail. For example, "a596ff" gives 0xa5 = 165, 0x96 = 150 and 0xff = 255.
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    uint8_t bytes[3];
    for (size_t i = 0; i < 3; ++i) {
        const int hi = hex_digit(text[2 * i]);
        const int lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The high digit counts sixteen times, so "f" then "f" gives 15 × 16 + 15 = 255.
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return Rgb{bytes[0], bytes[1], bytes[2]};
}

tl::expected<std::optional<Rgb>, core::Problem> validate_accent_color(const std::optional<std::string>& text) {
    // Absent text is a success with no colour, not an error. An empty string counts as present
    // text and fails parsing.
    if (!text) return std::optional<Rgb>{};
    if (auto colour = parse_hex_color(*text)) return std::optional<Rgb>{*colour};
    return tl::unexpected(mods_file_problem("Colours look like #a596ff."));
}

std::string truncate_display_name(std::string_view text) {
    return std::string(util::first_code_points(text, 80));
}

std::string picked_file_name(const fs::path& path) {
    const fs::path name = path.filename();
    // A path ending in a separator, or a bare root, has an empty filename and gets the
    // placeholder.
    if (name.empty()) return "file";
    return truncate_display_name(util::path_text(name));
}

std::string font_label_from_path(const fs::path& path) {
    const fs::path stem = path.stem();
    if (stem.empty()) return "file";
    return truncate_display_name(util::path_text(stem));
}

core::Problem mods_file_problem(std::string reason) {
    core::Problem problem = core::problem_new("mods", "That customisation can't be used");
    problem.what = std::move(reason);
    problem.why = "The file didn't pass Corvyn's checks.";
    problem.fix = "Choose another file and try again.";
    return problem;
}

tl::expected<RgbaImage, std::string> read_picked_image(const fs::path& path) {
    constexpr std::string_view unreadable = "That file can't be read.";
    std::error_code ec;
    // The size from metadata is refused before any bytes are read. The bounded read still caps a
    // file that grew after this check.
    const auto size = fs::file_size(path, ec);
    if (ec) return tl::unexpected(std::string(unreadable));
    if (size > kMaxPickedImageBytes) return tl::unexpected(std::string("Images can be at most 20 MB."));
    auto bytes = util::read_file_bounded(path, kMaxPickedImageBytes);
    if (!bytes) return tl::unexpected(std::string(unreadable));
    auto image = decode_image(*bytes);
    // The decoder's own reason is discarded and replaced by this fixed text.
    if (!image) return tl::unexpected(std::string("That isn't a PNG, JPEG or WebP image Corvyn can read."));
    return std::move(*image);
}

tl::expected<KeptPicture, core::Problem> read_and_keep_picked_image(const fs::path& mods_folder,
                                                                   std::string_view kept_name,
                                                                   const fs::path& picked) {
    constexpr std::string_view unreadable = "Couldn't read that image.";
    std::error_code ec;
    const auto size = fs::file_size(picked, ec);
    // Read failures become I/O problems that carry the system error. Size and content failures
    // become the customisation problem.
    if (ec) return tl::unexpected(core::io_problem(std::string(unreadable), util::io_error_from_code(ec)));
    if (size > kMaxPickedImageBytes) return tl::unexpected(mods_file_problem("Images can be at most 20 MB."));
    auto bytes = util::read_file_bounded(picked, kMaxPickedImageBytes);
    if (!bytes) return tl::unexpected(core::io_problem(std::string(unreadable), bytes.error()));
    auto image = decode_image(*bytes);
    if (!image) return tl::unexpected(mods_file_problem("That isn't a PNG, JPEG or WebP image Corvyn can read."));

    // kept_name is joined as a single path below sources, and the folder is created on demand.
    // What gets written is the file as read, not a re-encoding of the decoded picture.
    const fs::path kept = mods_folder / "sources" / fs::path(std::string(kept_name));
    fs::create_directories(kept.parent_path(), ec);
    if (ec)
        return tl::unexpected(core::io_problem("Couldn't keep a copy of the image.", util::io_error_from_code(ec)));
    if (auto written = util::write_file_atomic(kept, *bytes); !written)
        return tl::unexpected(core::io_problem("Couldn't keep a copy of the image.", written.error()));
    return KeptPicture{std::move(*image), kept};
}

std::optional<fs::path> kept_source_path(const fs::path& mods_folder, std::string_view kept_name) {
    fs::path kept = mods_folder / "sources" / fs::path(std::string(kept_name));
    std::error_code ec;
    // The error_code form of status turns a missing or unreadable path into a non-file, so any
    // failure returns none.
    if (fs::is_regular_file(fs::status(kept, ec))) return kept;
    return std::nullopt;
}

std::string file_name_or_unknown(const fs::path& path) {
    const fs::path name = path.filename();
    // "." and ".." name no folder of their own; kept copies must never land beside the originals.
    if (name.empty() || name == "." || name == ".." || !util::path_is_valid_utf8(name)) return "unknown";
    return name.string();
}

std::optional<std::string> read_roblox_own_file(const fs::path& originals_folder, const fs::path& version_folder,
                                                std::string_view relative) {
    // The kept original is looked up under a folder named after the version folder's build name. A
    // version folder without a usable name therefore maps to "unknown".
    auto bytes = read_original_or_current(version_folder, relative,
                                          originals_folder / file_name_or_unknown(version_folder));
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::optional<fs::path> find_launcher_font(const fs::path& local_app_data, std::string_view launcher) {
    bool known = false;
    // Only a launcher named in kLauncherNames is accepted. Any other text, including one with
    // separators, returns none before a path is built.
    for (std::string_view name : kLauncherNames) known |= name == launcher;
    if (!known) return std::nullopt;
    // The rest of the path is fixed, so only the launcher's folder under local app data varies.
    fs::path font = join_relative_path(local_app_data / fs::path(std::string(launcher)),
                                       "Modifications/content/fonts/CustomFont.ttf");
    std::error_code ec;
    if (fs::is_regular_file(fs::status(font, ec))) return font;
    return std::nullopt;
}

}  // namespace corvyn::mods
