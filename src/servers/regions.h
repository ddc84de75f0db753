#pragma once

// The nine server regions that Roblox server cities are grouped into, the rule that puts a city
// into one, and the city key ("city:{countryCode}:{city}") that names a single city. Everything
// here is built-in data and pure functions; the settings, the server list and the launch's pick
// all read the one table below.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvyn::servers {

struct ServerRegion {
    std::string_view id;
    std::string_view label;
};

// In this order wherever regions are listed.
inline constexpr std::array<ServerRegion, 9> kServerRegions = {{
    {"us-east", "NA East"},
    {"us-central", "NA Central"},
    {"us-west", "NA West"},
    {"latam", "Latin America"},
    {"eu-west", "Europe West"},
    {"eu-east", "Europe East & Middle East"},
    {"asia", "Asia"},
    {"oceania", "Oceania"},
    {"africa", "Africa"},
}};

// Whether the text is one of the nine ids, byte for byte.
bool is_region_id(std::string_view text);

// The region id of a server city from its country code and its state or province; letter case
// counts. The view points into the table.
std::string_view region_for_location(std::string_view country_code, std::string_view region);

// (country code, city) of a city key, both views into `text`; the city may hold colons.
std::optional<std::pair<std::string_view, std::string_view>> parse_city_key(std::string_view text);

// What to show for a servers.region value: a city key's city, a region's label, else the text.
std::string region_label(std::string_view text);

// "city:" + country code + ":" + city, unescaped.
std::string city_key(std::string_view country_code, std::string_view city);

// The id/label list as a compact JSON array, in table order.
std::string regions_json();

}  // namespace corvyn::servers
