#pragma once

// Roblox's own frame-rate cap: the FramerateCap element of GlobalBasicSettings_<n>.xml in
// %LOCALAPPDATA%/Roblox. The cap is changed by a minimal text edit so that every other byte of
// the file (byte-order mark, line ends, indentation, other settings) stays as Roblox wrote it.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/io_error.h"

namespace corvyn::roblox {

inline constexpr int32_t kMinFixedFps = 15;
inline constexpr int32_t kMaxFixedFps = 1000;

struct GbsError {
    enum class Kind { NotFound, ReadOnly, Io, Invalid };
    Kind kind = Kind::NotFound;
    util::IoError io;  // Io
    std::string text;  // Invalid

    static GbsError not_found() { return {Kind::NotFound, {}, {}}; }
    static GbsError read_only() { return {Kind::ReadOnly, {}, {}}; }
    static GbsError io_error(util::IoError error) { return {Kind::Io, std::move(error), {}}; }
    static GbsError invalid(std::string text) { return {Kind::Invalid, {}, std::move(text)}; }
};

// The text shown to the user for a failure.
std::string display_gbs_error(const GbsError& error);

struct GbsText {
    std::string text;  // without the byte-order mark
    bool had_bom = false;
};

// The settings file with the highest number in the folder, or none (also when the folder can't
// be listed).
std::optional<std::filesystem::path> find_global_basic_settings(const std::filesystem::path& folder);

// (the path, its number) when the file name is GlobalBasicSettings_<u32>.xml exactly.
std::optional<std::pair<std::filesystem::path, uint32_t>> gbs_file_number(
    const std::filesystem::path& entry);

// The file's text, its UTF-8 byte-order mark removed and remembered; bytes that aren't UTF-8 are
// an error.
tl::expected<GbsText, util::IoError> read_gbs_text(const std::filesystem::path& path);
// Roblox's settings file is tens of kilobytes; anything this large isn't one.
inline constexpr uint64_t kGbsFileLimit = 16u << 20;

// The first FramerateCap element's value, or none when there is none or it doesn't fit 32 bits.
std::optional<int32_t> read_framerate_cap(std::string_view text);

// A read-only file: no write permission for anyone (the read-only attribute on Windows). False
// when the attributes can't be read. Never judged by trying to open the file.
bool is_read_only_file(const std::filesystem::path& path);

// The spaces and tabs that begin the line holding `position`, up to `position` at most.
std::string line_indent_at(std::string_view text, size_t position);

// A fixed frame-rate limit from 15 to 1000, or the text that refuses it.
tl::expected<int32_t, std::string> validate_fixed_fps(int32_t value);

// Sets the cap in the folder's settings file and returns the cap it held before (none when it had
// no readable one). A request equal to the current cap writes nothing.
tl::expected<std::optional<int32_t>, GbsError> set_framerate_cap(const std::filesystem::path& folder,
                                                                 int32_t value);

// The text with the cap set (the edit of `set_framerate_cap` without the file).
tl::expected<std::string, GbsError> apply_framerate_cap(std::string_view text, int32_t value);

}  // namespace corvyn::roblox
