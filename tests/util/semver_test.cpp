/*
 * Checks parse_semver and compare_semver against semantic-version precedence. A strictly
 * increasing list is compared pair by pair in both directions, build metadata is shown not to
 * affect order, and malformed strings are shown to be refused.
 */
#include <gtest/gtest.h>

#include "util/semver.h"

namespace corvyn::util {
namespace {

TEST(SemVer, OrderWithPreReleases) {
    // Each row is lower than the next.
    const char* ordered[] = {"0.3.7", "0.3.8", "0.4.0-alpha", "0.4.0-alpha.1", "0.4.0-alpha.beta",
                             "0.4.0-beta", "0.4.0-beta.1", "0.4.0-beta.2", "0.4.0-beta.11", "0.4.0-rc.1",
                             "0.4.0", "0.4.1", "0.10.0", "1.0.0"};
    // Only neighbouring pairs are compared; stopping at i + 1 < size keeps ordered[i + 1] in
    // bounds.
    for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
        SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
        auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
        // A failed parse ends the whole test, so the dereferences below never see an empty result.
        ASSERT_TRUE(a && b);
        EXPECT_LT(compare_semver(*a, *b), 0);
        EXPECT_GT(compare_semver(*b, *a), 0);
        EXPECT_EQ(compare_semver(*a, *a), 0);
    }
    // Build metadata doesn't count.
    EXPECT_EQ(compare_semver(*parse_semver("0.4.0+linux.7"), *parse_semver("0.4.0")), 0);
}

TEST(SemVer, MalformedVersionsAreRefused) {
    // Covers too few or too many fields, a prefix, leading zeros, empty pre-release or build
    // parts, a leading space and a number beyond 64-bit range.
    for (const char* bad : {"", "0.4", "0.4.0.1", "v0.4.0", "0.04.0", "0.4.0-", "0.4.0-beta..1", "0.4.0-beta.01",
                            "0.4.x", "0.4.0+", " 0.4.0", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace corvyn::util
