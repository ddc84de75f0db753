/*
 * Tests reading the service's published application settings and the stored form of those values.
 * read_published_settings takes a response body and keeps only the flags the catalog offers, apart
 * from known-ignored ones, whose values are booleans, numbers or strings. It turns those values
 * into flag text and stamps the result with the clock's time. A body that isn't an object holding
 * one applicationSettings object fails with an "unexpected response" error. The resulting
 * PublishedValues are written as a compact reply (or null) and as a pretty file that reads back
 * equal. They are saved to and loaded from published.json in a folder, where a missing or damaged
 * file loads as nothing.
 */
#include "flags/published.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace corvyn::flags {
namespace {

using testing::ManualClock;
using testing::TempDir;

// A whole-second fetch time shared by the tests; the serialized forms below print it without a
// fraction, or with milliseconds once 250 ms are added.
const util::SysTime kFetched = util::from_civil({2024, 6, 1, 8, 0, 0, 0});

TEST(PublishedSettings, KeepsOnlyTheCatalogsFlagsWithFlagText) {
    // The clock is fixed at kFetched, so fetched_at must equal it exactly: the time comes from the
    // clock, not from the body.
    ManualClock clock(kFetched);
    // Every kind of value, a known-ignored flag and a setting the catalog doesn't offer; the
    // other members of the answer are skipped.
    constexpr std::string_view body = R"({"applicationSettings": {
        "FFlagHandleAltEnterFullscreenManually": true,
        "DFIntCSGLevelOfDetailSwitchingDistance": 1.5,
        "DFIntTextureQualityOverride": "2",
        "DFIntDebugFRMQualityLevelOverride": null,
        "FFlagDebugSkyGray": {"nested": true},
        "DFIntTaskSchedulerTargetFps": 60,
        "FFlagNotInTheCatalog": "True",
        "FIntDebugForceMSAASamples": 4,
        "FIntDebugForceMSAASamples": 8
    }, "other": [1, 2]}
    )";
    // The catalog decides which names survive, and the body's other top-level member is ignored.
    auto published = read_published_settings(body, flag_catalog(), clock);
    ASSERT_TRUE(published) << published.error();
    // JSON true becomes "True", 1.5 stays "1.5" and the string "2" loses its quotes; null and the
    // nested object are dropped, and for the key given twice the later 8 replaces 4.
    EXPECT_EQ(published->values, (FlagMap{{"DFIntCSGLevelOfDetailSwitchingDistance", "1.5"},
                                          {"DFIntTextureQualityOverride", "2"},
                                          {"FFlagHandleAltEnterFullscreenManually", "True"},
                                          {"FIntDebugForceMSAASamples", "8"}}));
    EXPECT_EQ(published->fetched_at, kFetched);
}

// Every body here must be refused with a message starting with the given prefix; a definite parser
// reason follows the prefix where the test pins one.
TEST(PublishedSettings, AnAnswerOfAnotherShapeIsAnUnexpectedResponse) {
    ManualClock clock;
    struct Case {
        std::string_view body;
        std::string_view error_prefix;
    };
    // Trailing content after a valid object, HTML and an empty body only have the common prefix
    // checked; a top-level array fails on type just as an array in place of the settings object
    // does.
    const Case cases[] = {
        {R"({"other": {}})", "unexpected response: missing field `applicationSettings`"},
        {R"({"applicationSettings": []})", "unexpected response: invalid type: sequence"},
        {R"({"applicationSettings": {}} {})", "unexpected response: "},
        {R"({"applicationSettings": {}, "applicationSettings": {}})",
         "unexpected response: duplicate field `applicationSettings`"},
        {R"([{"FFlagDebugSkyGray": true}])", "unexpected response: invalid type: sequence"},
        {"<html>busy</html>", "unexpected response: "},
        {"", "unexpected response: "},
    };
    for (const auto& c : cases) {
        auto published = read_published_settings(c.body, flag_catalog(), clock);
        // ASSERT stops at the first accepted body, so error() is never read from a success.
        ASSERT_FALSE(published) << c.body;
        EXPECT_TRUE(published.error().starts_with(c.error_prefix)) << c.body << ": " << published.error();
    }
}

TEST(PublishedValuesForms, CompactReplyPrettyFileAndNull) {
    const PublishedValues published{{{"DFIntTextureQualityOverride", "2"}, {"DFFlagDisableDPIScale", "True"}},
                                    kFetched + std::chrono::milliseconds(250)};
    // The compact form has no spaces, lists names in sorted order and writes fetchedAt in UTC with
    // a Z suffix and milliseconds.
    EXPECT_EQ(serialize_published_values_json(published),
              R"({"values":{"DFFlagDisableDPIScale":"True","DFIntTextureQualityOverride":"2"},"fetchedAt":"2024-06-01T08:00:00.250Z"})");
    // For present values the reply is the same compact JSON; for nullopt it is the JSON literal
    // null.
    EXPECT_EQ(serialize_published_reply(published), serialize_published_values_json(published));
    EXPECT_EQ(serialize_published_reply(std::nullopt), "null");
    // The file form indents two spaces per level and ends without a trailing newline.
    EXPECT_EQ(published_values_json_pretty(published),
              "{\n"
              "  \"values\": {\n"
              "    \"DFFlagDisableDPIScale\": \"True\",\n"
              "    \"DFIntTextureQualityOverride\": \"2\"\n"
              "  },\n"
              "  \"fetchedAt\": \"2024-06-01T08:00:00.250Z\"\n"
              "}");
    // An empty map prints as {} and a whole-second time drops the fraction.
    EXPECT_EQ(published_values_json_pretty({{}, kFetched}),
              "{\n  \"values\": {},\n  \"fetchedAt\": \"2024-06-01T08:00:00Z\"\n}");
}

TEST(PublishedValuesForms, TheFileReadsBackAndADamagedOneIsRefused) {
    const PublishedValues published{{{"FFlagDebugSkyGray", "True"}}, kFetched};
    // The pretty file reads back to a value equal to the one written, time included.
    auto back = read_published_values_document(published_values_json_pretty(published));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, published);

    // Any offset is read as UTC; keys the form doesn't define are skipped.
    auto offset = read_published_values_document(
        R"({"values":{},"fetchedAt":"2024-06-01T10:00:00+02:00","note":1})");
    ASSERT_TRUE(offset) << offset.error().text();
    // Ten o'clock at +02:00 is eight o'clock UTC, which equals kFetched.
    EXPECT_EQ(offset->fetched_at, kFetched);

    // Refused: either required field missing, a boolean instead of text as a value, an unreadable
    // time, a repeated values key, an array instead of an object, and text after the object.
    for (std::string_view damaged : {
             R"({"values":{}})",
             R"({"fetchedAt":"2024-06-01T08:00:00Z"})",
             R"({"values":{"FFlagDebugSkyGray":true},"fetchedAt":"2024-06-01T08:00:00Z"})",
             R"({"values":{},"fetchedAt":"yesterday"})",
             R"({"values":{},"values":{},"fetchedAt":"2024-06-01T08:00:00Z"})",
             R"([{}, "2024-06-01T08:00:00Z"])",
             R"({"values":{},"fetchedAt":"2024-06-01T08:00:00Z"}x)",
         }) {
        EXPECT_FALSE(read_published_values_document(damaged)) << damaged;
    }
}

// Loading reports a missing or damaged file as nullopt rather than an error.
TEST(PublishedValuesForms, LoadingGivesNothingForAMissingOrDamagedFile) {
    TempDir dir;
    EXPECT_EQ(load_published_values(dir.path()), std::nullopt);
    const PublishedValues published{{{"FFlagDebugSkyGray", "True"}}, kFetched};
    ASSERT_TRUE(save_published_values(dir.path(), published));
    // Saving writes published.json inside the folder, holding exactly the pretty form.
    EXPECT_EQ(testing::read_text(dir / "published.json"), published_values_json_pretty(published));
    EXPECT_EQ(load_published_values(dir.path()), published);
    // A truncated document loads as nothing.
    testing::write_text(dir / "published.json", "{\"values\": {");
    EXPECT_EQ(load_published_values(dir.path()), std::nullopt);
    // Three extra bytes before otherwise valid text also make the file load as nothing.
    testing::write_text(dir / "published.json", std::string("\xEF\xBB\xBF") + published_values_json_pretty(published));
    EXPECT_EQ(load_published_values(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace corvyn::flags
