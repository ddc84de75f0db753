/*
 * Works on UTF-8 text through valid_sequence_length, which decides where each well-formed sequence
 * ends. is_valid_utf8, utf8_lossy and next_code_point all step by its result and treat each
 * ill-formed byte as one unit. The trimming, counting and truncating helpers build on
 * next_code_point. The rest fold ASCII case, trim ASCII space and convert UTF-16 units to UTF-8.
 */
#include "util/text.h"

namespace corvyn::util {

namespace {

// Length of the well-formed sequence starting at text[i], or 0 when it is ill-formed.
size_t valid_sequence_length(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        // The narrowed second-byte range refuses overlong 3-byte forms after 0xE0 and UTF-16
        // surrogates after 0xED. For example, ED A0 80 fails because A0 exceeds 9F.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        // After 0xF0, overlong 4-byte forms are refused; after 0xF4, the limit 0x8F keeps code
        // points at or below U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Lone continuation bytes 0x80 to 0xBF, the overlong leads 0xC0 and 0xC1, and bytes from
        // 0xF5 up start no sequence.
        return 0;
    }
    // A sequence cut off by the end of the text counts as ill-formed.
    if (i + len > text.size()) return 0;
    unsigned char b1 = byte(i + 1);
    if (b1 < lo || b1 > hi) return 0;
    for (size_t k = 2; k < len; ++k) {
        unsigned char b = byte(i + k);
        if (b < 0x80 || b > 0xBF) return 0;
    }
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        size_t len = valid_sequence_length(bytes, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t len = valid_sequence_length(bytes, i);
        // Each bad byte becomes its own U+FFFD, so a trailing E2 82 gives two replacement
        // characters.
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

// Needs i < text.size(). Advances i past the code point; an ill-formed byte yields U+FFFD and
// moves i by one byte.
char32_t next_code_point(std::string_view text, size_t& i) {
    size_t len = valid_sequence_length(text, i);
    if (len == 0) {
        ++i;
        return 0xFFFD;
    }
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    char32_t cp;
    switch (len) {
        case 1: cp = byte(0); break;
        case 2: cp = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F); break;
        case 3: cp = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); break;
        default:
            cp = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                 (byte(3) & 0x3F);
    }
    i += len;
    return cp;
}

// Encodes by range without checking the value: U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Only A to Z change, so the bytes of multi-byte UTF-8 sequences stay intact.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view trim_ascii(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// Matches the code points that have Unicode's White_Space property.
bool is_unicode_white_space(char32_t cp) {
    if (cp >= 0x09 && cp <= 0x0D) return true;
    switch (cp) {
        case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
        case 0x205F: case 0x3000:
            return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode_white_space(std::string_view text) {
    size_t start = 0;
    // next is a copy, so start moves only past a white-space code point. An ill-formed byte
    // decodes to U+FFFD, which stops the scan.
    while (start < text.size()) {
        size_t next = start;
        if (!is_unicode_white_space(next_code_point(text, next))) break;
        start = next;
    }
    text.remove_prefix(start);
    // Walk forward remembering where the last non-space code point ended.
    size_t end = 0;
    // For "a b  ", end stops at 3 and "a b" is returned; text that is all white space gives an
    // empty view.
    for (size_t i = 0; i < text.size();) {
        char32_t cp = next_code_point(text, i);
        if (!is_unicode_white_space(cp)) end = i;
    }
    return text.substr(0, end);
}

size_t count_code_points(std::string_view text) {
    size_t count = 0;
    // Each ill-formed byte counts as one code point.
    for (size_t i = 0; i < text.size(); ++count) next_code_point(text, i);
    return count;
}

std::string_view first_code_points(std::string_view text, size_t count) {
    size_t i = 0;
    // Stops only on code-point boundaries, so a well-formed sequence is never cut. A count of 0
    // gives an empty view, and a count beyond the text gives all of it.
    for (size_t n = 0; n < count && i < text.size(); ++n) next_code_point(text, i);
    return text.substr(0, i);
}

std::string utf16_lossy(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t unit = units[i];
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600. Every unpaired surrogate becomes U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace corvyn::util
