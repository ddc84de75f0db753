#pragma once

// Where the user probably sits, fitted from the pings to the cloud regions: every ping is a base
// delay plus the great-circle distance over a path speed. An exhaustive search over a one-degree
// grid and four speeds keeps the candidate whose relative errors sum smallest.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "net/cloud_regions.h"

namespace corvyn::net {

struct UserLocationFit {
    double lat = 0;    // whole degrees, -56..70
    double lon = 0;    // whole degrees, -180..179
    double base = 0;   // ms, never negative
    double speed = 0;  // km per ms: 55, 65, 75 or 90
    bool operator==(const UserLocationFit&) const = default;
};

// Kilometres between two points given in degrees (haversine on a 12742 km diameter).
double great_circle_km(double lat1, double lon1, double lat2, double lon2);

// One candidate point and speed, given each measured ping and its distance to the point: the
// base (the upper-middle residual, never negative) and the summed relative error, pings under
// 5 ms weighing as 5 ms.
struct FitCandidate {
    double base = 0;
    double error = 0;
};
// Working space for candidates evaluated one after another. It carries the residuals' order from
// one call to the next: for neighbouring grid points that order is already nearly right.
struct FitScratch {
    std::vector<double> quotients;
    std::vector<int64_t> keys;
    std::vector<uint32_t> order;
};
FitCandidate evaluate_fit_candidate(std::span<const double> ms, std::span<const double> distances_km,
                                    double speed, FitScratch& scratch);

// The fit over the regions that have a ping; none with fewer than four of them. The grid's rows
// are shared out over the machine's hardware threads (or `threads` of them, at least one); the
// result is the same whatever the count.
std::optional<UserLocationFit> estimate_user_location(std::vector<RegionPing> pings);
std::optional<UserLocationFit> estimate_user_location(std::vector<RegionPing> pings, unsigned threads);

}  // namespace corvyn::net
