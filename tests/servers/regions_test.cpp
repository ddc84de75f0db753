/*
 * Pins how the region table is read. A country code and state name map to a region id, region ids
 * and city keys map to labels, and city keys split into country and city. The JSON region list and
 * the settings check both draw on config::kServerRegions. Matching is byte-exact throughout:
 * lower-case country codes, lower-case or padded state names and a capitalized "City:" prefix do
 * not match.
 */
#include "servers/regions.h"

#include <gtest/gtest.h>

#include "config/settings.h"

namespace corvyn::servers {
namespace {

TEST(ServerRegions, CountryAndStateDecideTheRegion) {
    struct Case {
        std::string_view country, region, expected;
    };
    // An unmatched or lower-case country lands on asia, and a US or CA state outside the list
    // lands on us-east. State names are shared between US and CA, so CA/Illinois gives us-central
    // and US/British Columbia gives us-west. Other countries ignore the state, as BR/Texas shows.
    const Case cases[] = {
        {"us", "Virginia", "asia"},          {"USA", "Virginia", "asia"},
        {"", "", "asia"},                    {"US", "texas", "us-east"},
        {"US", "Texas", "us-central"},       {"US", "Minnesota", "us-central"},
        {"US", "", "us-east"},               {"US", "Virginia", "us-east"},
        {"US", " Texas", "us-east"},         {"CA", "British Columbia", "us-west"},
        {"CA", "Ontario", "us-east"},        {"CA", "Quebec", "us-east"},
        {"US", "British Columbia", "us-west"}, {"US", "California", "us-west"},
        {"CA", "Illinois", "us-central"},    {"JP", "Tokyo", "asia"},
        {"IN", "", "asia"},                  {"SG", "", "asia"},
        {"RU", "", "asia"},                  {"KE", "", "africa"},
        {"LU", "", "eu-west"},               {"BH", "", "eu-east"},
        {"BR", "Texas", "latam"},            {"de", "", "asia"},
        {"NZ", "", "oceania"},               {"AE", "", "eu-east"},
    };
    for (const auto& c : cases) {
        std::string_view id = region_for_location(c.country, c.region);
        EXPECT_EQ(id, c.expected) << c.country << "/" << c.region;
        // The answer is the table's own text, never a copy.
        bool in_table = false;
        // Compares data pointers, not text, so only a view into a table row passes.
        for (const auto& row : config::kServerRegions) in_table |= row.id.data() == id.data();
        EXPECT_TRUE(in_table) << c.country;
    }
}

TEST(ServerRegions, LabelsOfRegionsCitiesAndOtherTexts) {
    struct Case {
        std::string_view in, label;
    };
    // Only an exact lower-case id gets its label. A "city:" key with a second colon shows
    // everything after that colon, even when it is empty; anything else comes back unchanged.
    const Case cases[] = {
        {"eu-east", "Europe East & Middle East"},
        {"EU-EAST", "EU-EAST"},
        {"us-east", "NA East"},
        {"africa", "Africa"},
        {"city:DE:Frankfurt", "Frankfurt"},
        {"city:US", "city:US"},
        {"city::", ""},
        {"city:US:a:b", "a:b"},
        {"", ""},
        {"City:US:Ashburn", "City:US:Ashburn"},
        {"Mars", "Mars"},
    };
    for (const auto& c : cases) EXPECT_EQ(region_label(c.in), c.label) << c.in;
}

TEST(ServerRegions, CityKeysSplitAtTheFirstColon) {
    struct Case {
        std::string_view in;
        bool parses;
        std::string_view country, city;
    };
    // The country is the text between the first and second colons and the city is all the rest,
    // and either may be empty. The prefix must be lower-case "city:", and a second colon is
    // required.
    const Case cases[] = {
        {"City:US:Ashburn", false, "", ""}, {"city:", false, "", ""},
        {"city", false, "", ""},            {"city:US", false, "", ""},
        {"city::Ashburn", true, "", "Ashburn"}, {"city:US:Ashburn", true, "US", "Ashburn"},
        {"city:US:a:b", true, "US", "a:b"}, {"city:US:", true, "US", ""},
    };
    for (const auto& c : cases) {
        auto key = parse_city_key(c.in);
        ASSERT_EQ(key.has_value(), c.parses) << c.in;
        if (!key) continue;
        EXPECT_EQ(key->first, c.country) << c.in;
        EXPECT_EQ(key->second, c.city) << c.in;
        // Views into the given text.
        EXPECT_GE(key->first.data(), c.in.data());
        EXPECT_LE(key->second.data() + key->second.size(), c.in.data() + c.in.size());
    }
    EXPECT_EQ(city_key("US", "Ashburn"), "city:US:Ashburn");
}

TEST(ServerRegions, ListAndSettingsShareTheTable) {
    // The list follows the table's row order, pairing each id with its label.
    EXPECT_EQ(regions_json(),
              R"([{"id":"us-east","label":"NA East"},{"id":"us-central","label":"NA Central"},)"
              R"({"id":"us-west","label":"NA West"},{"id":"latam","label":"Latin America"},)"
              R"({"id":"eu-west","label":"Europe West"},)"
              R"({"id":"eu-east","label":"Europe East & Middle East"},{"id":"asia","label":"Asia"},)"
              R"({"id":"oceania","label":"Oceania"},{"id":"africa","label":"Africa"}])");
    for (const auto& row : config::kServerRegions) EXPECT_TRUE(config::is_server_region_id(row.id)) << row.id;
    for (std::string_view other : {"US-EAST", "europe", "", "us-east "})
        EXPECT_FALSE(config::is_server_region_id(other)) << other;
}

}  // namespace
}  // namespace corvyn::servers
