#include "platform/path_rules.h"

#include <wctype.h>
#include <locale.h>

#include "util/fs.h"
#include "util/text.h"

namespace corvyn::platform {

PathStyle native_path_style() {
#ifdef _WIN32
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

std::string unicode_lower(std::string_view text) {
    // towlower_l with a UTF-8 locale gives the Unicode simple lower-case mapping, which is the
    // full mapping for everything but a handful of special cases handled here.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = util::next_code_point(text, i);
        if (cp < 0x80) {
            out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
            continue;
        }
        if (cp == 0x130) {  // capital I with dot above lower-cases to i + combining dot
            out += "i\xCC\x87";
            continue;
        }
        if (cp == 0x3A3) {
            // Final sigma: a capital sigma after a letter and not before one.
            bool before_letter = false;
            if (i < text.size()) {
                size_t j = i;
                char32_t next = util::next_code_point(text, j);
                before_letter = utf8 && ::iswalpha_l(static_cast<wint_t>(next), utf8);
            }
            bool after_letter = !out.empty();
            util::append_utf8(out, after_letter && !before_letter ? 0x3C2 : 0x3C3);
            continue;
        }
        char32_t lower = utf8 ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), utf8))
                              : cp;
        util::append_utf8(out, lower);
    }
    return out;
}

bool is_separator(char c, PathStyle style) {
    return c == '/' || (style == PathStyle::Windows && c == '\\');
}

std::string path_key_lowercase(const std::filesystem::path& path, PathStyle style) {
    std::string text = util::path_text(path);
    return style == PathStyle::Windows ? unicode_lower(text) : text;
}

bool paths_equal_loose(const std::filesystem::path& a, const std::filesystem::path& b,
                       PathStyle style) {
    auto normal = [&](const std::filesystem::path& p) {
        std::string text = util::path_text(p);
        // Windows drops both separators at the end; POSIX keeps a lone root "/".
        while (!text.empty() && (text.back() == '/' || text.back() == '\\') &&
               !(style == PathStyle::Posix && text.size() == 1))
            text.pop_back();
        return style == PathStyle::Windows ? unicode_lower(text) : text;
    };
    return normal(a) == normal(b);
}

bool is_absolute_path_text(std::string_view text, PathStyle style) {
    if (style == PathStyle::Posix) return !text.empty() && text.front() == '/';
    if (text.size() >= 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
        text[1] == ':' && (text[2] == '\\' || text[2] == '/'))
        return true;
    return text.size() >= 2 && (text[0] == '\\' || text[0] == '/') &&
           (text[1] == '\\' || text[1] == '/');
}

}  // namespace corvyn::platform
