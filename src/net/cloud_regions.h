#pragma once

// The 27 regions of a public cloud provider whose key-value database endpoints Corvyn times a
// TCP connect to, with their coordinates; and one region's result. A list of results always
// holds 27 entries in table order.

#include <array>
#include <optional>
#include <string_view>

namespace corvyn::net {

struct CloudRegion {
    std::string_view code;
    double latitude = 0;
    double longitude = 0;
};

inline constexpr std::array<CloudRegion, 27> kCloudRegions = {{
    {"us-east-1", 39.04, -77.49},       {"us-east-2", 39.96, -83.0},
    {"us-west-1", 37.35, -121.96},      {"us-west-2", 45.84, -119.7},
    {"ca-central-1", 45.5, -73.57},     {"mx-central-1", 20.59, -100.39},
    {"sa-east-1", -23.55, -46.63},      {"eu-west-1", 53.35, -6.26},
    {"eu-west-2", 51.51, -0.13},        {"eu-west-3", 48.86, 2.35},
    {"eu-central-1", 50.11, 8.68},      {"eu-central-2", 47.37, 8.54},
    {"eu-south-1", 45.46, 9.19},        {"eu-south-2", 41.65, -0.88},
    {"eu-north-1", 59.33, 18.07},       {"il-central-1", 32.09, 34.78},
    {"me-central-1", 25.2, 55.27},      {"af-south-1", -33.92, 18.42},
    {"ap-south-1", 19.08, 72.88},       {"ap-southeast-1", 1.35, 103.82},
    {"ap-southeast-3", -6.2, 106.85},   {"ap-southeast-5", 3.139, 101.687},
    {"ap-northeast-1", 35.68, 139.69},  {"ap-northeast-3", 34.69, 135.5},
    {"ap-northeast-2", 37.57, 126.98},  {"ap-east-1", 22.32, 114.17},
    {"ap-southeast-2", -33.87, 151.21},
}};

inline const std::array<CloudRegion, 27>& cloud_regions() { return kCloudRegions; }

// The fastest connect to one region in milliseconds (none when it wasn't reached), and the
// region's coordinates.
struct RegionPing {
    std::optional<double> ms;
    double latitude = 0;
    double longitude = 0;
    bool operator==(const RegionPing&) const = default;
};

}  // namespace corvyn::net
