/*
 * Tests the checks on a user's flag set. validate_flags either returns the set with each value
 * normalised for its kind, or fails with every name and value error sorted by flag name.
 * lint_flags returns those same errors alone when there are any; otherwise it returns the
 * cross-flag findings: conflicts, missing prerequisites, undocumented choices, out-of-range
 * values, grass order and names off the allowlist. Each finding is a FlagIssue holding a flag,
 * severity, code, message and an optional fix that removes or sets a flag. flag_map_int and
 * int_to_text read and write whole numbers, and serialize_flag_issues_json writes findings as a
 * compact JSON array.
 */
#include "flags/validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvyn::flags {
namespace {

using Sev = IssueSeverity;

// Builds an expected FlagIssue field by field, with no fix unless one is given, so each case
// compares whole issues including the fix.
FlagIssue issue(std::string flag, Sev severity, std::string code, std::string message,
                std::optional<IssueFix> fix = std::nullopt) {
    return FlagIssue{std::move(flag), severity, std::move(code), std::move(message), std::move(fix)};
}

// Messages shared by several cases; comparisons use full text, so a change in wording must be
// mirrored here.
const std::string kNameChars = "Flag names may only contain letters, digits and underscores.";
const std::string kPrefix =
    "Flag names start with FFlag, DFFlag, FInt, DFInt, FString, DFString, FLog or DFLog.";
// The bounds are those of a signed 32-bit integer.
const std::string kWhole = "Use a whole number between -2147483648 and 2147483647.";
const std::string kGraphicsReason = "Only one graphics API can be preferred.";
const std::string kRemoval = "Roblox has said it will remove this flag. It may stop having an effect.";

// An empty set validates to an empty map and lints to no findings.
TEST(ValidateFlags, EmptySetIsClean) {
    auto result = validate_flags({});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    EXPECT_TRUE(lint_flags({}).empty());
}

// Booleans take any letter case with surrounding whitespace, including a no-break space and a tab,
// and become True or False. Integer kinds, FLog included, drop a plus sign, leading zeros and
// spaces, and -0 becomes 0. Strings stay byte for byte, including spaces and non-ASCII text. The
// SF prefixes normalise like the plain ones.
TEST(ValidateFlags, NormalisesValuesByKind) {
    struct Case {
        std::string name, value, normalised;
    };
    // 1024 characters is the longest text accepted; the 1025 case below is refused.
    const Case cases[] = {
        {"FFlagX", " TRUE ", "True"},
        {"FFlagX", "\u00A0false\t", "False"},
        {"DFIntX", "+2147483647", "2147483647"},
        {"FIntX", "-2147483648", "-2147483648"},
        {"FIntX", "007", "7"},
        {"FIntX", "-0", "0"},
        {"FLogX", " 12 ", "12"},
        {"DFLogX", "3", "3"},
        {"FStringX", " keep spaces ", " keep spaces "},
        {"SFStringX", std::string(1024, 'a'), std::string(1024, 'a')},
        {"SFFlagX", "true", "True"},
        {"DFStringX", "caf\u00E9", "caf\u00E9"},
    };
    for (const auto& c : cases) {
        auto result = validate_flags({{c.name, c.value}});
        ASSERT_TRUE(result) << c.name << "=" << c.value;
        EXPECT_EQ(result->at(c.name), c.normalised) << c.name << "=" << c.value;
    }
}

// Each refused value gives exactly one invalid_value error carrying its kind's message. Empty text
// fails for booleans and integers but not for strings. Integers one past either 32-bit bound fail,
// as do a lone sign, a fraction, an inner space, twenty nines and a non-ASCII digit. Strings fail
// above 1024 characters or with a control character, which covers tab, DEL and U+0085.
TEST(ValidateFlags, RefusesBadValuesWithTheirMessages) {
    struct Case {
        std::string name, value, message;
    };
    const Case cases[] = {
        {"FFlagX", "yes", "Use True or False."},
        {"FFlagX", "", "Use True or False."},
        {"FIntX", "2147483648", kWhole},
        {"FIntX", "-2147483649", kWhole},
        {"FIntX", "-", kWhole},
        {"FIntX", "", kWhole},
        {"FIntX", std::string(20, '9'), kWhole},
        {"FIntX", "1.5", kWhole},
        {"FIntX", "1 2", kWhole},
        {"FIntX", "\u0661", kWhole},  // Arabic-Indic one: digits are ASCII only
        {"FStringX", std::string(1025, 'a'), "Text values are at most 1024 characters."},
        {"FStringX", "a\tb", "Text values can't contain control characters."},
        {"FStringX", "a\u0085b", "Text values can't contain control characters."},
        {"FStringX", "a\x7F", "Text values can't contain control characters."},
    };
    for (const auto& c : cases) {
        auto result = validate_flags({{c.name, c.value}});
        ASSERT_FALSE(result) << c.name << "=" << c.value;
        ASSERT_EQ(result.error().size(), 1u);
        EXPECT_EQ(result.error()[0], issue(c.name, Sev::Error, "invalid_value", c.message))
            << c.name << "=" << c.value;
    }
}

// Name checks run in a fixed order and only the first failure is compared: empty, then longer than
// 128, then a character outside ASCII letters, digits and underscore, then no case-sensitive known
// prefix followed by at least one more character.
TEST(ValidateFlags, ChecksNamesInOrder) {
    struct Case {
        std::string name, message;
    };
    // FFlag plus 124 dashes is 129 characters, so the length message wins over the character
    // message.
    const Case cases[] = {
        {"", "Flag name is empty."},
        {"FFlag" + std::string(124, '-'), "Flag names are at most 128 characters."},
        {"FFlag-Name", kNameChars},
        {"FFlag Name", kNameChars},
        {"FFlag\u00E9", kNameChars},
        {"FFlag", kPrefix},
        {"DFlagX", kPrefix},
        {"fFlagX", kPrefix},
        {"XFlagX", kPrefix},
        {"FBoolX", kPrefix},
        {"DFString", kPrefix},
    };
    for (const auto& c : cases) {
        // The value 1 is a valid integer, so for integer kinds the failure comes from the name;
        // at(0) is compared because any further issues aren't fixed by the test.
        auto result = validate_flags({{c.name, "1"}});
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().at(0), issue(c.name, Sev::Error, "invalid_name", c.message)) << c.name;
    }
    // Accepted forms include the SF prefixes, digits and underscores after the prefix, a prefix
    // beginning a longer word such as DFLogLevel, and an empty string value.
    const std::pair<std::string, std::string> valid[] = {
        {"SFFlagX", "True"}, {"SFIntX", "1"}, {"SFLogX", "1"}, {"SFStringX", "x"},
        {"DFFlag_1", "False"}, {"FInt9", "1"}, {"DFLogLevel", "2"}, {"FStringA", ""},
    };
    for (const auto& [name, value] : valid) EXPECT_TRUE(validate_flags({{name, value}})) << name;
    // FInt plus 124 characters is exactly 128, the longest name allowed.
    EXPECT_TRUE(validate_flags({{std::string("FInt") + std::string(124, 'x'), "1"}}));
}

// Both calls report the name and value errors in name order, Bad-Name before FIntZ. While these
// errors exist, lint_flags leaves out cross-flag findings such as the clash between the two
// graphics API flags.
TEST(ValidateFlags, AllFailuresComeTogetherInNameOrderAndLintReturnsThemAlone) {
    const FlagMap flags{{"FIntZ", "abc"}, {"Bad-Name", "1"}, {"FFlagDebugSkyGray", "True"},
                        {"FFlagDebugGraphicsPreferVulkan", "True"},
                        {"FFlagDebugGraphicsPreferOpenGL", "True"}};
    const std::vector<FlagIssue> expected{
        issue("Bad-Name", Sev::Error, "invalid_name", kNameChars),
        issue("FIntZ", Sev::Error, "invalid_value", kWhole),
    };
    auto result = validate_flags(flags);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), expected);
    EXPECT_EQ(lint_flags(flags), expected);
}

// The findings of a table of flag sets, as the flags_validate command returns them.
TEST(LintFlags, ReturnsExactlyTheFindingsOfEachSet) {
    // The generic message for any name the allowlist doesn't cover; matching is case-sensitive, so
    // FFlagDebugSkygray gets it even though a flag differing only in case is known.
    const std::string allowlist =
        "Not on Roblox's allowlist. Roblox has ignored local flags like this since September "
        "2025. Corvyn will confirm after your next launch.";
    struct Case {
        std::string name;
        FlagMap flags;
        // The whole list is compared in order, so an extra, missing or reordered finding fails its
        // case.
        std::vector<FlagIssue> expected;
    };
    // Findings sort by severity first, then by flag name, so the D3D11 conflict precedes the
    // texture warnings. Values are compared after normalising, so "true" and "TRUE" both count as
    // on. Each pair of graphics flags that are on is reported once, with a fix removing the other
    // flag. The removal notice on D3D11 appears whatever its value. A single API on, or all of
    // them off, gives no conflict.
    const std::vector<Case> cases = {
        {"three graphics APIs",
         {{"FFlagDebugGraphicsPreferVulkan", "True"},
          {"FFlagDebugGraphicsPreferOpenGL", "true"},
          {"FFlagDebugGraphicsPreferD3D11", "TRUE"}},
         {issue("FFlagDebugGraphicsPreferD3D11", Sev::Error, "conflict",
                "Conflicts with FFlagDebugGraphicsPreferVulkan: " + kGraphicsReason,
                IssueFix::remove("FFlagDebugGraphicsPreferVulkan")),
          issue("FFlagDebugGraphicsPreferD3D11", Sev::Error, "conflict",
                "Conflicts with FFlagDebugGraphicsPreferOpenGL: " + kGraphicsReason,
                IssueFix::remove("FFlagDebugGraphicsPreferOpenGL")),
          issue("FFlagDebugGraphicsPreferOpenGL", Sev::Error, "conflict",
                "Conflicts with FFlagDebugGraphicsPreferVulkan: " + kGraphicsReason,
                IssueFix::remove("FFlagDebugGraphicsPreferVulkan")),
          issue("FFlagDebugGraphicsPreferD3D11", Sev::Info, "removal_announced", kRemoval)}},
        {"graphics APIs all off",
         {{"FFlagDebugGraphicsPreferVulkan", "False"},
          {"FFlagDebugGraphicsPreferOpenGL", "False"},
          {"FFlagDebugGraphicsPreferD3D11", "False"}},
         {issue("FFlagDebugGraphicsPreferD3D11", Sev::Info, "removal_announced", kRemoval)}},
        {"one graphics API on",
         {{"FFlagDebugGraphicsPreferVulkan", "True"}, {"FFlagDebugGraphicsPreferOpenGL", "False"}},
         {}},
        {"texture level without the override",
         {{"DFIntTextureQualityOverride", "2"}},
         {issue("DFIntTextureQualityOverride", Sev::Warning, "requires",
                "Has no effect unless DFFlagTextureQualityOverrideEnabled is True. The level is "
                "ignored unless the texture quality override is enabled.",
                IssueFix::set("DFFlagTextureQualityOverrideEnabled", "True"))}},
        {"texture level with the override off",
         {{"DFIntTextureQualityOverride", "2"}, {"DFFlagTextureQualityOverrideEnabled", "False"}},
         {issue("DFIntTextureQualityOverride", Sev::Warning, "requires",
                "Has no effect unless DFFlagTextureQualityOverrideEnabled is True. The level is "
                "ignored unless the texture quality override is enabled.",
                IssueFix::set("DFFlagTextureQualityOverrideEnabled", "True"))}},
        {"texture level with the override on",
         {{"DFIntTextureQualityOverride", "9"}, {"DFFlagTextureQualityOverrideEnabled", "True"}},
         {issue("DFIntTextureQualityOverride", Sev::Warning, "outside_options",
                "9 isn't one of the documented values (0, 1, 2, 3).")}},
        {"MSAA 04 normalised to a listed choice", {{"FIntDebugForceMSAASamples", "04"}}, {}},
        {"MSAA 8",
         {{"FIntDebugForceMSAASamples", "8"}},
         {issue("FIntDebugForceMSAASamples", Sev::Warning, "outside_options",
                "8 isn't one of the documented values (1, 2, 4).")}},
        {"quality level 30",
         {{"DFIntDebugFRMQualityLevelOverride", "30"}},
         {issue("DFIntDebugFRMQualityLevelOverride", Sev::Warning, "out_of_range",
                "30 is outside the usual range 1\u201321.")}},
        {"quality level -5",
         {{"DFIntDebugFRMQualityLevelOverride", "-5"}},
         {issue("DFIntDebugFRMQualityLevelOverride", Sev::Warning, "out_of_range",
                "-5 is outside the usual range 1\u201321.")}},
        {"quality level 21", {{"DFIntDebugFRMQualityLevelOverride", "21"}}, {}},
        {"grass out of order",
         {{"FIntFRMMinGrassDistance", "500"}, {"FIntFRMMaxGrassDistance", "100"}},
         {issue("FIntFRMMinGrassDistance", Sev::Warning, "grass_order",
                "Minimum grass distance (500) is greater than the maximum (100).",
                IssueFix::set("FIntFRMMinGrassDistance", "100"))}},
        {"grass equal", {{"FIntFRMMinGrassDistance", "100"}, {"FIntFRMMaxGrassDistance", "100"}}, {}},
        {"grass minimum alone", {{"FIntFRMMinGrassDistance", "500"}}, {}},
        {"known-ignored flags and an unknown one",
         {{"DFIntTaskSchedulerTargetFps", "240"},
          {"FFlagDebugDisablePostFx", "True"},
          {"FIntSomethingElse", "1"}},
         {issue("DFIntTaskSchedulerTargetFps", Sev::Warning, "not_allowlisted",
                "Not on Roblox's allowlist. Use Corvyn's frame-rate limit instead, which sets "
                "Roblox's own frame-rate cap setting.",
                IssueFix::remove("DFIntTaskSchedulerTargetFps")),
          issue("FFlagDebugDisablePostFx", Sev::Warning, "not_allowlisted",
                "Not on Roblox's allowlist. Denied by Roblox 0.741.0.7411058 on 2026-10-07 "
                "(client log).",
                IssueFix::remove("FFlagDebugDisablePostFx")),
          issue("FIntSomethingElse", Sev::Warning, "not_allowlisted", allowlist,
                IssueFix::remove("FIntSomethingElse"))}},
        {"a name in other letter case is not offered",
         {{"FFlagDebugSkygray", "True"}},
         {issue("FFlagDebugSkygray", Sev::Warning, "not_allowlisted", allowlist,
                IssueFix::remove("FFlagDebugSkygray"))}},
        {"error before an earlier-named warning, warning before info on one flag",
         {{"DFIntTextureQualityOverride", "7"},
          {"FFlagDebugGraphicsPreferD3D11", "True"},
          {"FFlagDebugGraphicsPreferVulkan", "True"}},
         {issue("FFlagDebugGraphicsPreferD3D11", Sev::Error, "conflict",
                "Conflicts with FFlagDebugGraphicsPreferVulkan: " + kGraphicsReason,
                IssueFix::remove("FFlagDebugGraphicsPreferVulkan")),
          issue("DFIntTextureQualityOverride", Sev::Warning, "outside_options",
                "7 isn't one of the documented values (0, 1, 2, 3)."),
          issue("DFIntTextureQualityOverride", Sev::Warning, "requires",
                "Has no effect unless DFFlagTextureQualityOverrideEnabled is True. The level is "
                "ignored unless the texture quality override is enabled.",
                IssueFix::set("DFFlagTextureQualityOverrideEnabled", "True")),
          issue("FFlagDebugGraphicsPreferD3D11", Sev::Info, "removal_announced", kRemoval)}},
    };
    // The texture level warns "requires" when the enabling flag is missing or False; with it True,
    // 9 warns outside_options instead. MSAA "04" normalises to the listed 4, while 8 isn't listed.
    // The quality range 1 to 21 includes both ends. Grass warns only when both distances are
    // present and the minimum exceeds the maximum, proposing the maximum as the new minimum.
    for (const auto& c : cases) EXPECT_EQ(lint_flags(c.flags), c.expected) << c.name;
}

// The low-quality preset meets every rule: override enabled with level 0, quality 1 at the range's
// lower end, MSAA 1 among its choices, and both grass distances equal at 0.
TEST(LintFlags, PresetFlagSetsAreClean) {
    const FlagMap potato{{"DFFlagTextureQualityOverrideEnabled", "True"},
                         {"DFIntDebugFRMQualityLevelOverride", "1"},
                         {"DFIntTextureQualityOverride", "0"},
                         {"FFlagDebugSkyGray", "True"},
                         {"FIntDebugForceMSAASamples", "1"},
                         {"FIntFRMMaxGrassDistance", "0"},
                         {"FIntFRMMinGrassDistance", "0"}};
    EXPECT_TRUE(lint_flags(potato).empty());
}

// Unlike validate_flags, flag_map_int doesn't trim. It takes an optional sign and the full 64-bit
// range, down to INT64_MIN, but refuses one past INT64_MAX, a leading space and exponent notation,
// and gives nullopt for an absent name.
TEST(FlagMapInt, ReadsSignedWholeNumbersOnly) {
    const FlagMap flags{{"A", "+12"}, {"B", "-9223372036854775808"}, {"C", "9223372036854775808"},
                        {"D", " 1"}, {"E", "1e3"}};
    EXPECT_EQ(flag_map_int(flags, "A"), 12);
    EXPECT_EQ(flag_map_int(flags, "B"), INT64_MIN);
    EXPECT_EQ(flag_map_int(flags, "C"), std::nullopt);
    EXPECT_EQ(flag_map_int(flags, "D"), std::nullopt);
    EXPECT_EQ(flag_map_int(flags, "E"), std::nullopt);
    EXPECT_EQ(flag_map_int(flags, "Missing"), std::nullopt);
    // Negative numbers are written with a minus sign.
    EXPECT_EQ(int_to_text(-42), "-42");
}

// Each issue is an object with keys in a fixed order and a lowercase severity. Quotes in the
// message are escaped. The fix is an object whose kind is remove or set, with a value only for
// set, and a missing fix is null.
TEST(FlagIssuesJson, WritesCompactArrayWithEachFixForm) {
    const std::vector<FlagIssue> issues{
        issue("A", Sev::Error, "conflict", "m1", IssueFix::remove("B")),
        issue("C", Sev::Warning, "requires", "m\"2", IssueFix::set("D", "True")),
        issue("E", Sev::Info, "removal_announced", "m3"),
    };
    EXPECT_EQ(serialize_flag_issues_json(issues),
              R"([{"flag":"A","severity":"error","code":"conflict","message":"m1","fix":{"kind":"remove","flag":"B"}},)"
              R"({"flag":"C","severity":"warning","code":"requires","message":"m\"2","fix":{"kind":"set","flag":"D","value":"True"}},)"
              R"({"flag":"E","severity":"info","code":"removal_announced","message":"m3","fix":null}])");
    // An empty list serializes as [].
    EXPECT_EQ(serialize_flag_issues_json({}), "[]");
}

}  // namespace
}  // namespace corvyn::flags
