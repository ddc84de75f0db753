/*
 * Checks that parse_web_url turns a link into a normalised serialised form, or refuses it, and
 * that parsing that serialised text again gives the same text back.
 */
#include "net/web_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvyn::net {
namespace {

TEST(WebUrl, TheNormalisedAddressIsReadBackUnchanged) {
    struct Case {
        std::string link;
        std::optional<std::string> serialised;  // none: refused
    };
    // Accepted cases show the normalising: the scheme and host are lowercased, the default port
    // 443 is dropped and spaces are escaped as %20 in the path, query and fragment, while an
    // existing %2541 in the query stays as it is.
    const Case cases[] = {
        {"HTTPS://Example.COM:443/a b?c d#e f", "https://example.com/a%20b?c%20d#e%20f"},
        {"https://www.rob%6Cox.com/games/1", "https://www.roblox.com/games/1"},
        {"https://www.roblox.com/games/1?x=%2541", "https://www.roblox.com/games/1?x=%2541"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        // A host whose escapes leave a "%" once decoded would name another host when read again.
        {"https://a%2541b/", std::nullopt},
        {"ht://ro.blblx2o%A%6182F", std::nullopt},
        {"https://exa%25mple.com/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const auto url = parse_web_url(c.link);
        ASSERT_EQ(url.has_value(), c.serialised.has_value());
        if (!url) continue;
        EXPECT_EQ(url->serialised, *c.serialised);
        // A second parse of the output must succeed and change nothing, so a stored address keeps
        // naming the same target.
        const auto again = parse_web_url(url->serialised);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->serialised, url->serialised);
    }
}

}  // namespace
}  // namespace corvyn::net
