/*
 * Checks how JSON values become Fast Flag text and how a settings document becomes a map of flags.
 * flag_value_text renders one value, read_flag_value_map parses a whole document into a map
 * ordered by name, flag_map_from_values keeps only entries with text, and read_flag_map_value
 * accepts only objects of strings.
 */
#include "flags/flag_map.h"

#include <gtest/gtest.h>

namespace corvyn::flags {
namespace {

std::optional<std::string> text_of(std::string_view json_text) {
    auto value = json::parse(json_text);
    // A parse failure is reported here, but the dereference below still runs, so inputs must be
    // valid JSON.
    EXPECT_TRUE(value) << json_text;
    return flag_value_text(*value);
}

TEST(FlagValueText, RendersEachJsonKind) {
    // Booleans are capitalized, numbers keep their written spelling, an integer too large for 64
    // bits comes out in shortest double form, strings lose their quotes, and null, arrays and
    // objects give no text.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"true", "True"},
        {"false", "False"},
        {"60", "60"},
        {"-1", "-1"},
        {"18446744073709551615", "18446744073709551615"},
        {"0.5", "0.5"},
        {"1.0", "1.0"},
        {"1e20", "1e20"},
        {"1.5e-7", "1.5e-7"},
        {"123456789012345678901234567890", "1.2345678901234568e29"},
        {"\"x y\"", "x y"},
        {"null", std::nullopt},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& [json_text, expected] : cases) EXPECT_EQ(text_of(json_text), expected) << json_text;
}

TEST(ReadFlagValueMap, OrdersByNameAndLetsTheLaterRepeatWin) {
    auto map = read_flag_value_map(R"( {"b": 1, "A": true, "b": "two", "a": null} )");
    ASSERT_TRUE(map) << map.error().text();
    std::vector<std::string> names;
    for (const auto& [name, value] : *map) names.push_back(name);
    // Names sort by bytes, so A comes before a; the null entry is kept in the value map.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b"}));
    EXPECT_EQ(map->at("b").text, "two");

    // The null value has no flag text, so this conversion drops a while keeping the others.
    EXPECT_EQ(flag_map_from_values(*map), (FlagMap{{"A", "True"}, {"b", "two"}}));
}

TEST(ReadFlagValueMap, RefusesAnythingButOneObject) {
    // Refused: a non-object root, two objects, a leading byte order mark and empty input.
    for (std::string_view text : {"[1]", "\"x\"", "{} {}", "\xEF\xBB\xBF{}", ""}) {
        auto map = read_flag_value_map(text);
        EXPECT_FALSE(map) << text;
    }
    auto array = read_flag_value_map("[]");
    ASSERT_FALSE(array);
    EXPECT_NE(array.error().message.find("invalid type"), std::string::npos);
}

TEST(ReadFlagMapValue, TakesOnlyObjectsOfStrings) {
    auto good = read_flag_map_value(*json::parse(R"({"FFlagA": "True", "FIntB": "5"})"));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->size(), 2u);
    // A number value is refused here even though flag_value_text would render it.
    EXPECT_FALSE(read_flag_map_value(*json::parse(R"({"FIntB": 5})")));
    EXPECT_FALSE(read_flag_map_value(*json::parse(R"(["FIntB"])")));
}

TEST(FlagEntryToText, DropsValuesWithoutFlagText) {
    EXPECT_EQ(flag_entry_to_text("FIntX", json::Value::make_int(60)),
              (std::pair<std::string, std::string>{"FIntX", "60"}));
    // A null value yields no pair at all.
    EXPECT_FALSE(flag_entry_to_text("FIntX", json::Value::make_null()));
}

}  // namespace
}  // namespace corvyn::flags
