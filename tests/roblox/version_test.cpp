/*
 * Tests parse_roblox_version, which reads four unsigned 32-bit parts separated by dots or commas,
 * and the ordering and dotted formatting of the result.
 */
#include "roblox/version.h"

#include <gtest/gtest.h>

namespace corvyn::roblox {
namespace {

TEST(RobloxVersionText, ParsesBothFormsAndRefusesTheRest) {
    struct Case {
        std::string_view text;
        std::optional<std::array<uint32_t, 4>> parts;
    };
    // Spaces, tabs and a leading + around parts are allowed, but exactly four non-empty parts
    // within 0 to 4294967295 are required; each refusal reports the whole text after "not a
    // version: ".
    const Case cases[] = {
        {"0.650.0.870", std::array<uint32_t, 4>{0, 650, 0, 870}},
        {"0, 650, 0, 870", std::array<uint32_t, 4>{0, 650, 0, 870}},
        {" 1 .+2,\t3 . 4 ", std::array<uint32_t, 4>{1, 2, 3, 4}},
        {"4294967295.0.0.0", std::array<uint32_t, 4>{4294967295u, 0, 0, 0}},
        {"4294967296.0.0.0", std::nullopt},
        {"0.650.0", std::nullopt},
        {"0.650.0.870.1", std::nullopt},
        {"0..0.1", std::nullopt},
        {"-1.0.0.0", std::nullopt},
        {"1.0.0.0x", std::nullopt},
        {"+.1.2.3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_roblox_version(c.text);
        if (c.parts) {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(parsed->parts, *c.parts) << c.text;
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), "not a version: " + std::string(c.text));
        }
    }
}

TEST(RobloxVersionText, OrderIsPartByPart) {
    auto v = [](std::string_view text) { return *parse_roblox_version(text); };
    // Parts compare left to right, so 640 < 650 decides before 999 vs 1; the comma form equals the
    // dotted form and formats back with dots.
    EXPECT_LT(v("0.640.0.999"), v("0.650.0.1"));
    EXPECT_LT(v("0.650.0.1"), v("0.650.0.2"));
    EXPECT_EQ(v("0, 650, 0, 1"), v("0.650.0.1"));
    EXPECT_EQ(format_roblox_version(v("0, 650, 0, 870")), "0.650.0.870");
}

}  // namespace
}  // namespace corvyn::roblox
