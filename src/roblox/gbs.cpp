/*
 * Finds the highest-numbered GlobalBasicSettings_<n>.xml in a folder, reads it as UTF-8 with any
 * byte-order mark set aside, and changes its FramerateCap by splicing new text around the first
 * match of the cap regex. set_framerate_cap ties the steps together in a fixed order: locate,
 * read, compare with the current cap, edit in memory, put the mark back, check the write bits,
 * then write atomically. When the file has no cap element, apply_framerate_cap inserts one as the
 * first child of the Properties block after the UserGameSettings item, copying the file's line
 * ending and indentation. Both regexes are function statics, built once on first use.
 */
#include "roblox/gbs.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>

#include "core/logging.h"
#include "util/fs.h"
#include "util/text.h"

namespace corvyn::roblox {

namespace {

static const core::Logger gbs_log{"corvyn::roblox::gbs"};

// read_gbs_text strips these bytes and set_framerate_cap writes them back, so a file keeps its
// mark across an edit.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// The closing bracket is left out, so an item with further attributes after class still matches.
constexpr std::string_view kItemTag = "<Item class=\"UserGameSettings\"";
constexpr std::string_view kPropertiesTag = "<Properties>";

const re2::RE2& gbs_file_name_regex() {
    // \d+ accepts leading zeros, so GlobalBasicSettings_007.xml yields 7.
    static const re2::RE2 regex(R"(^GlobalBasicSettings_(\d+)\.xml$)");
    return regex;
}

const re2::RE2& framerate_cap_regex() {
    // The opening and closing tags are captured as written so a rewrite can keep them. Whitespace
    // around the number is matched and dropped on rewrite, and a minus sign is allowed, so -1 is
    // read.
    static const re2::RE2 regex(R"((<int name="FramerateCap">)\s*(-?\d+)\s*(</int>))");
    return regex;
}

template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
    T value{};
    // The whole text must be consumed: "" and "12a" give none, and a value past the type's range
    // fails with result_out_of_range, so 4294967296 gives none for uint32_t.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The first cap element: the whole match and its three groups.
struct CapMatch {
    re2::StringPiece whole, open, number, close;
};

// UNANCHORED finds the first occurrence anywhere. The StringPieces point into `text`, so a
// CapMatch is usable only while `text` lives.
std::optional<CapMatch> find_cap_element(std::string_view text) {
    re2::StringPiece groups[4];
    re2::StringPiece input(text.data(), text.size());
    if (!framerate_cap_regex().Match(input, 0, input.size(), re2::RE2::UNANCHORED, groups, 4))
        return std::nullopt;
    return CapMatch{groups[0], groups[1], groups[2], groups[3]};
}

// Only for the log line, e.g. "Some(60)" or "None".
std::string optional_text(std::optional<int32_t> value) {
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace

// Io and Invalid carry their own text; the other two kinds get fixed wording.
std::string display_gbs_error(const GbsError& error) {
    switch (error.kind) {
        case GbsError::Kind::NotFound: return "Roblox hasn't created its settings file yet";
        case GbsError::Kind::ReadOnly:
            return "Roblox's settings file is read-only (another tool may have locked it)";
        case GbsError::Kind::Io: return error.io.text;
        case GbsError::Kind::Invalid: return error.text;
    }
    // Reached only for a kind outside the enumerators.
    return error.text;
}

std::optional<std::pair<std::filesystem::path, uint32_t>> gbs_file_number(
    const std::filesystem::path& entry) {
    std::string name = util::path_text(entry.filename());
    std::string digits;
    // FullMatch needs the whole name to fit; a number too large for 32 bits, e.g. 99999999999, is
    // refused by parse_decimal below.
    if (!re2::RE2::FullMatch(name, gbs_file_name_regex(), &digits)) return std::nullopt;
    auto number = parse_decimal<uint32_t>(digits);
    if (!number) return std::nullopt;
    return std::pair<std::filesystem::path, uint32_t>{entry, *number};
}

// Files are compared by number, not by text, so with _3 and _12 present _12 wins. A folder that
// can't be opened gives none; a failure while listing stops the scan and keeps the best entry seen
// so far.
std::optional<std::filesystem::path> find_global_basic_settings(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::optional<std::pair<std::filesystem::path, uint32_t>> best;
    // increment(ec) is used so a listing failure sets ec instead of throwing.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        auto candidate = gbs_file_number(it->path());
        // Of equal numbers (leading zeros) the entry listed later wins.
        if (candidate && (!best || candidate->second >= best->second)) best = std::move(candidate);
    }
    if (!best) return std::nullopt;
    return best->first;
}

tl::expected<GbsText, util::IoError> read_gbs_text(const std::filesystem::path& path) {
    auto bytes = util::read_file_bounded(path, kGbsFileLimit);
    if (!bytes) return tl::unexpected(bytes.error());
    GbsText result;
    std::string_view view = *bytes;
    // The mark is removed before the UTF-8 check and remembered, so the check sees only the text.
    if (view.starts_with(kBom)) {
        result.had_bom = true;
        view.remove_prefix(kBom.size());
    }
    if (!util::is_valid_utf8(view))
        return tl::unexpected(
            util::io_error_other("stream did not contain valid UTF-8", util::IoKind::InvalidData));
    result.text = std::string(view);
    return result;
}

// A cap that is missing or doesn't parse as int32 both give none, so the caller can't tell them
// apart.
std::optional<int32_t> read_framerate_cap(std::string_view text) {
    auto match = find_cap_element(text);
    if (!match) return std::nullopt;
    return parse_decimal<int32_t>(std::string_view(match->number.data(), match->number.size()));
}

bool is_read_only_file(const std::filesystem::path& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // A missing file or unreadable status reports false, so only an existing file with no write
    // bit is called read-only.
    if (ec || status.type() == std::filesystem::file_type::not_found) return false;
    using std::filesystem::perms;
    // Any one of the three write bits makes the file count as writable.
    return (status.permissions() & (perms::owner_write | perms::group_write | perms::others_write)) ==
           perms::none;
}

std::string line_indent_at(std::string_view text, size_t position) {
    // The search for the newline starts at position - 1, so a newline at `position` itself belongs
    // to the earlier line. Example: text "a\n  <x" with position 4 finds the newline at 1, starts
    // at 2 and returns two spaces.
    position = std::min(position, text.size());
    size_t line_start = 0;
    if (position > 0) {
        size_t newline = text.rfind('\n', position - 1);
        if (newline != std::string_view::npos) line_start = newline + 1;
    }
    size_t end = line_start;
    while (end < position && (text[end] == ' ' || text[end] == '\t')) ++end;
    return std::string(text.substr(line_start, end - line_start));
}

tl::expected<int32_t, std::string> validate_fixed_fps(int32_t value) {
    // Both ends are inclusive: 15 and 1000 pass, 14 is refused.
    if (value >= kMinFixedFps && value <= kMaxFixedFps) return value;
    return tl::unexpected(
        fmt::format("Choose a limit between {} and {} FPS.", kMinFixedFps, kMaxFixedFps));
}

tl::expected<std::string, GbsError> apply_framerate_cap(std::string_view text, int32_t value) {
    // The existing element is rebuilt from its own tags: "<int name=\"FramerateCap\"> 60 </int>"
    // set to 144 becomes "<int name=\"FramerateCap\">144</int>", with every byte around it kept.
    if (auto match = find_cap_element(text)) {
        size_t start = static_cast<size_t>(match->whole.data() - text.data());
        std::string out(text.substr(0, start));
        out.append(match->open.data(), match->open.size());
        out += fmt::format("{}", value);
        out.append(match->close.data(), match->close.size());
        out.append(text.substr(start + match->whole.size()));
        return out;
    }
    size_t item = text.find(kItemTag);
    if (item == std::string_view::npos)
        return tl::unexpected(GbsError::invalid("This settings file has no UserGameSettings section."));
    // Searched from the item onward, so a Properties tag that comes before the item is never used.
    size_t properties = text.find(kPropertiesTag, item);
    if (properties == std::string_view::npos)
        return tl::unexpected(GbsError::invalid("This settings file has no Properties section."));

    // One CRLF anywhere in the file makes the inserted line use CRLF; otherwise LF.
    const std::string_view line_end = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const std::string item_indent = line_indent_at(text, item);
    const std::string properties_indent = line_indent_at(text, properties);
    // The step is what Properties adds to the item's indent: an item at two spaces and Properties
    // at four gives two spaces, tabs give one tab. When Properties isn't indented deeper, two
    // spaces are used.
    std::string step = "  ";
    if (properties_indent.size() > item_indent.size() && properties_indent.starts_with(item_indent))
        step = properties_indent.substr(item_indent.size());

    // The new line goes right after the Properties tag, indented one step deeper than it.
    size_t insert_at = properties + kPropertiesTag.size();
    std::string out(text.substr(0, insert_at));
    out += line_end;
    out += properties_indent;
    out += step;
    out += fmt::format("<int name=\"FramerateCap\">{}</int>", value);
    out.append(text.substr(insert_at));
    return out;
}

tl::expected<std::optional<int32_t>, GbsError> set_framerate_cap(const std::filesystem::path& folder,
                                                                 int32_t value) {
    auto path = find_global_basic_settings(folder);
    // No settings file at all is NotFound, before any read.
    if (!path) return tl::unexpected(GbsError::not_found());
    auto text = read_gbs_text(*path);
    if (!text) return tl::unexpected(GbsError::io_error(text.error()));

    const std::optional<int32_t> previous = read_framerate_cap(text->text);
    // Nothing to do comes first: no write, no log, whatever the file's state or the value.
    if (previous == value) return previous;
    // Zero is refused only after the equality check, so a file already holding 0 asked for 0
    // succeeds without a write.
    if (value == 0)
        return tl::unexpected(GbsError::invalid("A frame-rate cap of 0 breaks Roblox's renderer."));

    auto edited = apply_framerate_cap(text->text, value);
    if (!edited) return tl::unexpected(edited.error());
    // The mark is restored only when the file had one, so the written bytes differ from the read
    // ones only in the cap.
    std::string bytes = text->had_bom ? std::string(kBom) + *edited : std::move(*edited);

    // Checked after the edit is built, so a malformed file reports Invalid even when it is also
    // read-only.
    if (is_read_only_file(*path)) return tl::unexpected(GbsError::read_only());
    if (auto written = util::write_file_atomic(*path, bytes); !written)
        return tl::unexpected(GbsError::io_error(written.error()));
    // Logs, e.g., "Set Roblox FramerateCap Some(60) -> 144", and only after a successful write.
    gbs_log.info("Set Roblox FramerateCap {} -> {}", optional_text(previous), value);
    return previous;
}

}  // namespace corvyn::roblox
