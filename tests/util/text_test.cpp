/*
 * Exercises UTF-8 text helpers. These trim Unicode white space from both ends, count and cut by
 * code point rather than by byte, and convert UTF-16 to UTF-8, with a replacement for each
 * unpaired surrogate.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace corvyn::util {
namespace {

TEST(UnicodeWhiteSpace, TrimsEveryWhiteSpaceCodePointAtBothEnds) {
    // Interior white space between x and y must survive; only the runs at each end go.
    EXPECT_EQ(trim_unicode_white_space(" \t\n\v\f\r\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x y\u3000 "),
              "x y");
    EXPECT_EQ(trim_unicode_white_space("\u200Bx"), "\u200Bx") << "zero-width space is not white space";
    EXPECT_EQ(trim_unicode_white_space(" \u00A0 "), "");
    EXPECT_EQ(trim_unicode_white_space(""), "");
    EXPECT_EQ(trim_unicode_white_space("caf\u00E9\u00A0"), "caf\u00E9");
}

TEST(CodePoints, CountAndCutByCodePoint) {
    EXPECT_EQ(count_code_points("a\u00E9\u2603\U0001F600"), 4u);
    // Bytes that start no valid sequence still count one code point each.
    EXPECT_EQ(count_code_points("\xFF\xFE"), 2u);
    EXPECT_EQ(first_code_points("a\u00E9\u2603", 2), "a\u00E9");
    // Asking for more code points than exist returns the whole string.
    EXPECT_EQ(first_code_points("ab", 5), "ab");
}

TEST(Text, Utf16LossyPairsSurrogatesAndReplacesLoneOnes) {
    EXPECT_EQ(utf16_lossy(u"Roblox \u00e9"), "Roblox \xC3\xA9");
    EXPECT_EQ(utf16_lossy(u"\U0001F600"), "\xF0\x9F\x98\x80");
    std::u16string lone = u"a";
    // A low surrogate followed by a high one forms no pair, so each of the two becomes its own
    // three-byte replacement.
    lone += static_cast<char16_t>(0xDC00);
    lone += static_cast<char16_t>(0xD800);
    EXPECT_EQ(utf16_lossy(lone), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvyn::util
