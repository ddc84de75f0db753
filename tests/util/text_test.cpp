#include "util/text.h"

#include <gtest/gtest.h>

namespace corvyn::util {
namespace {

TEST(Text, TrimUnicodeWhiteSpaceRemovesEveryKindOfSpaceAtTheEnds) {
    EXPECT_EQ(trim_unicode_white_space(" \t0.1\r\n"), "0.1");
    EXPECT_EQ(trim_unicode_white_space("\xC2\xA0" "a b" "\xE3\x80\x80"), "a b");  // no-break and ideographic
    EXPECT_EQ(trim_unicode_white_space("\xE2\x80\xA8"), "");
    EXPECT_EQ(trim_unicode_white_space("x\xE2\x80\x8B"), "x\xE2\x80\x8B");  // zero-width space is no space
    EXPECT_EQ(trim_unicode_white_space(""), "");
}

TEST(Text, Utf16LossyPairsSurrogatesAndReplacesLoneOnes) {
    EXPECT_EQ(utf16_lossy(u"Roblox \u00e9"), "Roblox \xC3\xA9");
    EXPECT_EQ(utf16_lossy(u"\U0001F600"), "\xF0\x9F\x98\x80");
    std::u16string lone = u"a";
    lone += static_cast<char16_t>(0xDC00);
    lone += static_cast<char16_t>(0xD800);
    EXPECT_EQ(utf16_lossy(lone), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvyn::util
