// The font, launcher font and death sound commands: a picked file checked by its size and first
// bytes and kept, byte for byte, under the name Roblox's build uses.

#include <mutex>
#include <system_error>

#include "mods/apply.h"
#include "mods/customize.h"
#include "mods/file_helpers.h"
#include "mods/ledger.h"
#include "util/fs.h"

namespace corvyn::mods {

namespace {

namespace fs = std::filesystem;

// The shared reply for a file whose size or bytes can't be read.
constexpr std::string_view kUnreadable = "That file can't be read.";
constexpr std::string_view kFontKind = "font (.ttf, .otf or .ttc)";
constexpr std::string_view kSoundKind = "sound (.ogg or .mp3)";

// Megabytes are the limit divided by 1,048,576 and rounded down, so a limit of 20,971,520 reads
// "20 MB".
std::string size_message(std::string_view kind, std::uint64_t limit) {
    return std::string(kind) + " files can be at most " + std::to_string(limit / 1'048'576) + " MB.";
}

std::string signature_message(std::string_view kind) {
    return "That doesn't look like a valid " + std::string(kind) + " file.";
}

// The whole file when its size (from its metadata) is within the limit. Only regular files are
// read, so a pipe or a device never blocks the command.
tl::expected<std::string, std::string> read_limited(const fs::path& path, std::string_view kind, std::uint64_t limit) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return tl::unexpected(std::string(kUnreadable));
    if (size > limit) return tl::unexpected(size_message(kind, limit));
    auto bytes = util::read_file_bounded(path, limit);
    if (!bytes) return tl::unexpected(std::string(kUnreadable));
    return std::move(*bytes);
}

bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// Accepts four known leading tags of the font kinds named in kFontKind. The file's extension is
// never looked at.
bool is_font_signature(std::string_view bytes) {
    if (bytes.size() < 4) return false;
    return starts_with(bytes, std::string_view("\x00\x01\x00\x00", 4)) || starts_with(bytes, "OTTO") ||
           starts_with(bytes, "true") || starts_with(bytes, "ttcf");
}

// Accepts an Ogg page, an ID3 tag, or a bare frame whose first byte is 0xFF and whose second byte
// has its top three bits set. Four bytes are required, though at most three are examined.
bool is_sound_signature(std::string_view bytes) {
    if (bytes.size() < 4) return false;
    if (starts_with(bytes, "OggS") || starts_with(bytes, "ID3")) return true;
    return static_cast<unsigned char>(bytes[0]) == 0xFF && (static_cast<unsigned char>(bytes[1]) & 0xE0) == 0xE0;
}

}  // namespace

tl::expected<void, std::string> customize_font(const fs::path& mods_folder, const fs::path& font) {
    // A web font is named as such even when it is too large; a file that can't be opened here is
    // reported by the steps below.
    if (auto head = util::read_file_piece(font, 0, 4); head && head->bytes.size() == 4 &&
                                                       (head->bytes == "wOFF" || head->bytes == "wOF2"))
        return tl::unexpected(
            std::string("That's a web font (.woff). Roblox needs the .ttf or .otf version of the font."));
    // The size limit and the signature are checked on the whole file in memory. Only then is the
    // file written, byte for byte, to kCustomFontPath under the mods folder.
    auto bytes = read_limited(font, kFontKind, kMaxFontBytes);
    if (!bytes) return tl::unexpected(std::move(bytes.error()));
    if (!is_font_signature(*bytes)) return tl::unexpected(signature_message(kFontKind));
    if (auto written = util::write_file_atomic(join_relative_path(mods_folder, kCustomFontPath), *bytes); !written)
        return tl::unexpected(written.error().text);
    return {};
}

tl::expected<void, std::string> set_custom_font(const fs::path& mods_folder, ModsConfig& config, const fs::path& font,
                                                std::string label) {
    // The config changes only after the file has been kept, so a refused font leaves the earlier
    // setting as it was.
    if (auto kept = customize_font(mods_folder, font); !kept) return kept;
    config.font = FileMod{std::move(label)};
    return {};
}

tl::expected<ModsState, core::Problem> customize_font_file(ModsContext& ctx, const fs::path& font) {
    // The work lock spans the whole command, file writes included. config_mutex guards only the
    // config field and is released before save_and_describe.
    std::lock_guard work(ctx.mods.work);
    if (auto kept = customize_font(ctx.mods.paths.mods, font); !kept)
        return tl::unexpected(mods_file_problem(std::move(kept.error())));
    {
        std::lock_guard lock(ctx.mods.config_mutex);
        ctx.mods.config.font = FileMod{picked_file_name(font)};
    }
    return save_and_describe(ctx);
}

tl::expected<ModsState, core::Problem> customize_launcher_font(ModsContext& ctx, std::string_view launcher) {
    std::lock_guard work(ctx.mods.work);
    auto font = find_launcher_font(ctx.roots.local_app_data, launcher);
    // A launcher without a custom font file, and a name not in kLauncherNames, both get this same
    // reply.
    if (!font) return tl::unexpected(mods_file_problem(std::string(launcher) + " doesn't have a custom font set."));
    {
        std::lock_guard lock(ctx.mods.config_mutex);
        // Here the file copy and the config change both happen under config_mutex. The label names
        // the launcher rather than the file.
        if (auto set = set_custom_font(ctx.mods.paths.mods, ctx.mods.config, *font, std::string(launcher) + "'s font");
            !set)
            return tl::unexpected(mods_file_problem(std::move(set.error())));
    }
    return save_and_describe(ctx);
}

tl::expected<ModsState, core::Problem> customize_death_sound(ModsContext& ctx, const fs::path& sound) {
    std::lock_guard work(ctx.mods.work);
    auto bytes = read_limited(sound, kSoundKind, kMaxSoundBytes);
    if (!bytes) return tl::unexpected(mods_file_problem(std::move(bytes.error())));
    if (!is_sound_signature(*bytes)) return tl::unexpected(mods_file_problem(signature_message(kSoundKind)));
    // The same bytes go to both sound paths, in this order. The config changes only after both
    // writes succeed, so a failure on the second write leaves the first file replaced but the
    // setting unchanged.
    for (const char* relative : {kOuchSoundPath, kOofSoundPath})
        if (auto written = util::write_file_atomic(join_relative_path(ctx.mods.paths.mods, relative), *bytes);
            !written)
            return tl::unexpected(mods_file_problem(written.error().text));
    {
        std::lock_guard lock(ctx.mods.config_mutex);
        ctx.mods.config.death_sound = FileMod{picked_file_name(sound)};
    }
    return save_and_describe(ctx);
}

}  // namespace corvyn::mods
