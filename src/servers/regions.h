#pragma once

// The rule that puts a Roblox server city into one of the nine server regions (their table is
// config/server_regions.h, which the settings read too), and the city key
// ("city:{countryCode}:{city}") that names a single city. Everything here is pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/server_regions.h"

namespace corvyn::servers {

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
