/*
 * Formats and parses four-part Roblox versions; parsing splits the text at separators and reads
 * each piece with parse_part.
 */
#include "roblox/version.h"

#include <fmt/format.h>

#include "util/text.h"

namespace corvyn::roblox {

std::string format_roblox_version(const RobloxVersion& version) {
    return fmt::format("{}.{}.{}.{}", version.parts[0], version.parts[1], version.parts[2],
                       version.parts[3]);
}

namespace {

// Checking after each digit keeps the uint64 from overflowing: 4294967295 passes, while 4294967296
// fails at its last digit.
bool parse_part(std::string_view piece, uint32_t& out) {
    piece = util::trim_unicode_white_space(piece);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return false;
    uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

tl::expected<RobloxVersion, std::string> parse_roblox_version(std::string_view text) {
    auto fail = [&] { return tl::unexpected("not a version: " + std::string(text)); };
    RobloxVersion version;
    size_t count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '.' && text[i] != ',') continue;
        // Rejects a fifth piece before it would be written past the four parts.
        if (count == 4) return fail();
        if (!parse_part(text.substr(start, i - start), version.parts[count])) return fail();
        ++count;
        start = i + 1;
    }
    if (count != 4) return fail();
    return version;
}

}  // namespace corvyn::roblox
