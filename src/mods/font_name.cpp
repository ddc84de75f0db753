/*
 * Reads a font's display name from its name table. It finds the first font of a collection, scans
 * the table directory for the name table, then ranks each name record with rank_of and keeps the
 * best non-empty one. Windows records are decoded as big-endian UTF-16, and Macintosh records byte
 * by byte. Every offset is checked with within before it is read.
 */
#include "mods/font_name.h"

#include <cstdint>

#include "mods/file_helpers.h"
#include "util/text.h"

namespace corvyn::mods {

namespace {

// Offsets are 64-bit throughout, so a 32-bit offset near its limit can't wrap past the checks.
bool within(std::string_view b, uint64_t at, uint64_t length) { return at <= b.size() && length <= b.size() - at; }

uint16_t be16(std::string_view b, uint64_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) << 8 | static_cast<uint8_t>(b[at + 1]));
}

uint32_t be32(std::string_view b, uint64_t at) {
    return static_cast<uint32_t>(be16(b, at)) << 16 | be16(b, at + 2);
}

// Lower ranks are better. Platform 3 full names (name ID 4) score 0 in language 0x0409 and 1
// otherwise. Platform 3 family names (ID 1) score 2 and 3. Platform 1 full and family names score
// 4 and 5. Anything else is ignored.
int rank_of(uint16_t platform, uint16_t language, uint16_t name_id) {
    if (platform == 3 && name_id == 4) return language == 0x0409 ? 0 : 1;
    if (platform == 3 && name_id == 1) return language == 0x0409 ? 2 : 3;
    if (platform == 1 && name_id == 4) return 4;
    if (platform == 1 && name_id == 1) return 5;
    return -1;
}

std::string decode_name(std::string_view raw, uint16_t platform) {
    if (platform == 3) {
        std::u16string units;
        // Units are read in pairs, high byte first, and a trailing odd byte is dropped.
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            units.push_back(static_cast<char16_t>(static_cast<uint8_t>(raw[i]) << 8 | static_cast<uint8_t>(raw[i + 1])));
        return util::utf16_lossy(units);
    }
    std::string out;
    // Each byte value is appended as one code point.
    for (char c : raw) util::append_utf8(out, static_cast<uint8_t>(c));
    return out;
}

}  // namespace

std::optional<std::string> read_font_name(std::string_view b) {
    uint64_t start = 0;
    // A collection starts with its own header, and the offset of its first font sits at byte 12.
    // Only that first font is read.
    if (b.size() >= 4 && b.substr(0, 4) == "ttcf") {
        if (b.size() < 16) return std::nullopt;
        start = be32(b, 12);
    }
    if (!within(b, start, 6)) return std::nullopt;
    const uint16_t tables = be16(b, start + 4);
    if (tables == 0) return std::nullopt;

    std::optional<uint64_t> table;
    for (uint64_t i = 0; i < tables; ++i) {
        // Table records are 16 bytes each, after a 12-byte directory header, with the tag at 0 and
        // the table offset at 8. Records past the end are skipped rather than treated as fatal.
        const uint64_t record = start + 12 + i * 16;
        if (!within(b, record, 16)) continue;
        if (b.substr(record, 4) == "name") {
            table = be32(b, record + 8);
            break;
        }
    }
    if (!table) return std::nullopt;
    const uint64_t t = *table;
    if (!within(b, t, 6)) return std::nullopt;
    const uint16_t count = be16(b, t + 2);
    // The record count is at +2 and the string storage offset at +4. Both offsets are relative to
    // the table's start.
    const uint64_t storage = t + be16(b, t + 4);
    if (!within(b, t + 6, uint64_t{count} * 12)) return std::nullopt;

    std::optional<std::string> chosen;
    int chosen_rank = 99;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t r = t + 6 + i * 12;
        const uint16_t platform = be16(b, r), language = be16(b, r + 4), name_id = be16(b, r + 6);
        const uint16_t length = be16(b, r + 8), offset = be16(b, r + 10);
        const int rank = rank_of(platform, language, name_id);
        // A record that can't beat the chosen rank is skipped before decoding, and ties keep the
        // first one found. For example, a rank 2 family name is kept, then a later rank 0 full
        // name replaces it.
        if (rank < 0 || (chosen && rank >= chosen_rank)) continue;
        if (!within(b, storage + offset, length)) continue;
        const std::string text = decode_name(b.substr(storage + offset, length), platform);
        const std::string_view trimmed = util::trim_unicode_white_space(text);
        // A name made only of white space doesn't count, so a lower-ranked name can still win.
        if (trimmed.empty()) continue;
        chosen = std::string(trimmed);
        chosen_rank = rank;
    }
    if (!chosen) return std::nullopt;
    return truncate_display_name(*chosen);
}

}  // namespace corvyn::mods
