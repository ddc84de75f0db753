#pragma once

#include <string>
#include <string_view>

namespace corvyn::util {

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// ASCII-only case folding and white space, for names and keys that are ASCII by definition.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
std::string_view trim_ascii(std::string_view text);
// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_lossy(std::u16string_view units);

// Unicode White_Space (tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000), for user text whose ends are trimmed.
bool is_unicode_white_space(char32_t cp);
std::string_view trim_unicode_white_space(std::string_view text);

// Number of code points (ill-formed bytes count one each), and the text cut to its first `count`
// code points.
size_t count_code_points(std::string_view text);
std::string_view first_code_points(std::string_view text, size_t count);

// Decodes the UTF-8 code point at text[i], advancing i; ill-formed input gives U+FFFD and
// advances by one byte.
char32_t next_code_point(std::string_view text, size_t& i);
void append_utf8(std::string& out, char32_t cp);

}  // namespace corvyn::util
