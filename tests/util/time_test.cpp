/*
 * Tests UTC time helpers. from_civil builds SysTime values from calendar fields. These are checked
 * against format_rfc3339 and its millisecond, file-stamp and date variants, and against
 * parse_rfc3339, which folds offsets into UTC and refuses malformed input. The range cases probe
 * the exact ends of the signed 64-bit nanosecond clock, including offsets that move an in-range
 * local time past them.
 */
#include "util/time.h"

#include <gtest/gtest.h>

namespace corvyn::util {
namespace {

// Builds a UTC time from calendar fields; nanoseconds default to zero.
SysTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, uint32_t ns = 0) {
    return from_civil(CivilTime{y, mo, d, h, mi, s, ns});
}

TEST(Rfc3339, FractionDigitsFollowTheSubSecondPart) {
    EXPECT_EQ(format_rfc3339(at(2025, 3, 1, 13, 5, 9)), "2025-03-01T13:05:09Z");
    // The fraction is printed in groups of 3, 6 or 9 digits, taking the shortest group that holds
    // every nonzero digit. For example, 120'500'000 ns needs six digits, giving 120500, and a zero
    // fraction is left out entirely.
    EXPECT_EQ(format_rfc3339(at(2025, 3, 1, 13, 5, 9, 120'000'000)), "2025-03-01T13:05:09.120Z");
    EXPECT_EQ(format_rfc3339(at(2025, 3, 1, 13, 5, 9, 120'500'000)), "2025-03-01T13:05:09.120500Z");
    EXPECT_EQ(format_rfc3339(at(2025, 3, 1, 13, 5, 9, 120'500'100)), "2025-03-01T13:05:09.120500100Z");
    // The millisecond form always prints three fraction digits, even when they are zero.
    EXPECT_EQ(format_rfc3339_millis(at(2025, 3, 1, 13, 5, 9)), "2025-03-01T13:05:09.000Z");
    EXPECT_EQ(format_file_stamp(at(2024, 12, 31, 23, 59, 58)), "20241231-235958");
    EXPECT_EQ(format_utc_date(at(2024, 2, 29, 0, 0, 0)), "2024-02-29");
}

TEST(Rfc3339, ParsesOffsetsIntoUtcAndRefusesJunk) {
    // An offset of +02:00 means local time runs two hours ahead, so two hours are subtracted to
    // reach UTC.
    EXPECT_EQ(*parse_rfc3339("2025-03-01T15:05:09+02:00"), at(2025, 3, 1, 13, 5, 9));
    // Lowercase t and z are accepted, and a single fraction digit 5 means half a second.
    EXPECT_EQ(*parse_rfc3339("2025-03-01t13:05:09.5z"), at(2025, 3, 1, 13, 5, 9, 500'000'000));
    EXPECT_EQ(*parse_rfc3339("2025-01-01T00:30:00-01:00"), at(2025, 1, 1, 1, 30, 0));
    // Refused inputs include a bare date, an impossible day, a missing offset, trailing characters
    // and plain words.
    for (const char* bad : {"", "2025-03-01", "2025-02-30T00:00:00Z", "2025-03-01T13:05:09",
                            "2025-03-01T13:05:09Zx", "yesterday"})
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    // A pre-epoch time with one nanosecond checks that negative counts survive a format-then-parse
    // round trip.
    auto t = at(1969, 12, 31, 23, 59, 59, 1);
    EXPECT_EQ(*parse_rfc3339(format_rfc3339(t)), t);
}

// The clock counts signed 64-bit nanoseconds: 1677-09-21T00:12:43.145224192Z to
// 2262-04-11T23:47:16.854775807Z. Anything beyond is an unreadable value, not a wrapped one.
TEST(Rfc3339, TimesBeyondTheClockAreRefused) {
    const struct {
        const char* text;
        bool fits;
    } cases[] = {
        {"1677-09-21T00:12:43.145224192Z", true},
        {"1677-09-21T00:12:43.145224191Z", false},
        {"1677-09-21T00:12:43Z", false},
        {"1677-09-21T01:12:43.145224192+01:00", true},
        {"1677-09-20T23:12:43.145224192-01:00", true},
        {"1677-09-21T00:12:43.145224192+00:01", false},
        {"2262-04-11T23:47:16.854775807Z", true},
        {"2262-04-11T23:47:16.854775808Z", false},
        {"2262-04-11T23:47:17Z", false},
        {"2262-04-12T00:47:16.854775807+01:00", true},
        {"2262-04-11T23:47:16.854775807-00:01", false},
        {"2300-01-01T00:00:00Z", false},
        {"0000-01-01T00:00:00Z", false},
        {"9999-12-31T23:59:60Z", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_rfc3339(c.text);
        EXPECT_EQ(parsed.has_value(), c.fits) << c.text;
        // The error text is checked so that range failures are told apart from syntax failures.
        if (!c.fits && !parsed) {
            EXPECT_EQ(parsed.error(), "input is out of range") << c.text;
        }
    }
    // The two edge strings map exactly onto SysTime's own min and max.
    EXPECT_EQ(*parse_rfc3339("1677-09-21T00:12:43.145224192Z"), SysTime::min());
    EXPECT_EQ(*parse_rfc3339("2262-04-11T23:47:16.854775807Z"), SysTime::max());
    // Formatting the extremes must reproduce them digit for digit, without overflow during
    // conversion.
    EXPECT_EQ(format_rfc3339(*parse_rfc3339("2262-04-11T23:47:16.854775807Z")),
              "2262-04-11T23:47:16.854775807Z");
    EXPECT_EQ(format_rfc3339(*parse_rfc3339("1677-09-21T00:12:43.145224192Z")),
              "1677-09-21T00:12:43.145224192Z");
}

}  // namespace
}  // namespace corvyn::util
