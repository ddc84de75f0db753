#pragma once

// The nine server regions that Roblox server cities are grouped into: built-in data that the
// settings check a stored region against and the servers' lists and picks are built from.

#include <array>
#include <string_view>

namespace corvyn::config {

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

}  // namespace corvyn::config
