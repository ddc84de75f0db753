/*
 * Maps a server city's country code and state or province to a region id from
 * config::kServerRegions, builds and splits the "city:" keys that name one city, and turns either
 * kind of value into display text. Each region id handed out comes from table_id, so it is a view
 * into the table's own storage and outlives the strings the caller passed in. regions_json
 * serialises the same table, in its order, for the settings front end.
 */
#include "servers/regions.h"

#include <algorithm>

#include "util/json_writer.h"

namespace corvyn::servers {

namespace {

constexpr std::string_view kAsia = "asia";

constexpr std::array<std::string_view, 7> kWestStates = {
    "Utah", "Oregon", "Nevada", "Arizona", "California", "Washington", "British Columbia"};
constexpr std::array<std::string_view, 6> kCentralStates = {"Texas",    "Kansas",   "Illinois",
                                                            "Missouri", "Colorado", "Minnesota"};

struct CountryRegion {
    std::string_view code;
    std::string_view region;
};

constexpr CountryRegion kCountries[] = {
    {"MX", "latam"},   {"BR", "latam"},   {"CL", "latam"},   {"AR", "latam"},   {"PE", "latam"},
    {"CO", "latam"},   {"GB", "eu-west"}, {"IE", "eu-west"}, {"FR", "eu-west"}, {"NL", "eu-west"},
    {"DE", "eu-west"}, {"CH", "eu-west"}, {"IT", "eu-west"}, {"ES", "eu-west"}, {"BE", "eu-west"},
    {"PT", "eu-west"}, {"AT", "eu-west"}, {"DK", "eu-west"}, {"SE", "eu-west"}, {"NO", "eu-west"},
    {"FI", "eu-west"}, {"LU", "eu-west"}, {"PL", "eu-east"}, {"GR", "eu-east"}, {"TR", "eu-east"},
    {"IL", "eu-east"}, {"CZ", "eu-east"}, {"RO", "eu-east"}, {"HU", "eu-east"}, {"BG", "eu-east"},
    {"UA", "eu-east"}, {"AE", "eu-east"}, {"SA", "eu-east"}, {"BH", "eu-east"}, {"AU", "oceania"},
    {"NZ", "oceania"}, {"ZA", "africa"},  {"EG", "africa"},  {"NG", "africa"},  {"KE", "africa"},
};

// The table's own text for an id known to be in it.
std::string_view table_id(std::string_view id) {
    // Returning row.id rather than `id` ties the view to the table's storage whatever buffer the
    // argument lives in. An id that isn't in the table falls back to a fixed row of the table.
    for (const auto& row : config::kServerRegions)
        if (row.id == id) return row.id;
    return config::kServerRegions[6].id;
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

std::string_view region_for_location(std::string_view country_code, std::string_view region) {
    // A code of any other length, empty included, counts as outside every listed country.
    if (country_code.size() != 2) return table_id(kAsia);
    // State names match exactly, letter case included: ("US", "Texas") gives us-central, ("US",
    // "texas") and ("CA", "Ontario") give us-east.
    if (country_code == "US" || country_code == "CA") {
        if (listed(kWestStates, region)) return table_id("us-west");
        if (listed(kCentralStates, region)) return table_id("us-central");
        return table_id("us-east");
    }
    // A linear scan over the country table. A code it doesn't hold, such as "JP", falls through to
    // asia.
    for (const auto& country : kCountries)
        if (country.code == country_code) return table_id(country.region);
    return table_id(kAsia);
}

std::optional<std::pair<std::string_view, std::string_view>> parse_city_key(std::string_view text) {
    constexpr std::string_view prefix = "city:";
    // Splitting happens at the first colon after the prefix. So "city:US:a:b" gives ("US", "a:b"),
    // "city::x" gives an empty code with city "x", and "city:US" gives none.
    if (!text.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = text.substr(prefix.size());
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair{rest.substr(0, colon), rest.substr(colon + 1)};
}

std::string region_label(std::string_view text) {
    // A city key is tried before the table, and text that is neither shows as it is: "mars" stays
    // "mars".
    if (auto key = parse_city_key(text)) return std::string(key->second);
    for (const auto& row : config::kServerRegions)
        if (row.id == text) return std::string(row.label);
    return std::string(text);
}

std::string city_key(std::string_view country_code, std::string_view city) {
    std::string key = "city:";
    // For a country code without a colon, parse_city_key of the result gives back exactly
    // (country_code, city).
    key.append(country_code).append(":").append(city);
    return key;
}

std::string regions_json() {
    json::Writer w;
    w.begin_array();
    // Each row becomes {"id":…,"label":…}.
    for (const auto& row : config::kServerRegions) {
        w.begin_object().key("id").string(row.id).key("label").string(row.label).end_object();
    }
    w.end_array();
    return w.take();
}

}  // namespace corvyn::servers
