#include "net/location_fit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace corvyn::net {

namespace {

constexpr double kRadians = 0.017453292519943295;
constexpr double kEarthDiameterKm = 12742.0;
constexpr std::array<double, 4> kSpeeds = {55.0, 65.0, 75.0, 90.0};
constexpr double kSmallestWeight = 5.0;
constexpr size_t kLeastPoints = 4;

// IEEE total order, so a not-a-number residual still sorts somewhere fixed.
int64_t total_order_key(double value) {
    auto bits = std::bit_cast<int64_t>(value);
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

struct Point {
    double lat, lon, ms;
    double cos_lat;
};

}  // namespace

FitCandidate evaluate_fit_candidate(std::span<const double> ms, std::span<const double> distances_km,
                                    double speed, std::vector<double>& scratch) {
    const size_t n = ms.size();
    scratch.resize(n);
    for (size_t k = 0; k < n; ++k) scratch[k] = ms[k] - distances_km[k] / speed;
    const size_t middle = n / 2;
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(middle), scratch.end(),
                     [](double a, double b) { return total_order_key(a) < total_order_key(b); });
    double base = scratch[middle];
    base = base > 0 ? base : 0.0;
    double error = 0;
    for (size_t k = 0; k < n; ++k) {
        const double weight = ms[k] > kSmallestWeight ? ms[k] : kSmallestWeight;
        error += std::abs(ms[k] - (distances_km[k] / speed + base)) / weight;
    }
    return {base, error};
}

double great_circle_km(double lat1, double lon1, double lat2, double lon2) {
    const double phi1 = lat1 * kRadians;
    const double phi2 = lat2 * kRadians;
    const double s1 = std::sin((phi1 - phi2) * 0.5);
    const double s2 = std::sin((lon1 - lon2) * kRadians * 0.5);
    const double h = s2 * s2 * (std::cos(phi1) * std::cos(phi2)) + s1 * s1;
    return std::asin(std::sqrt(h)) * kEarthDiameterKm;
}

std::optional<UserLocationFit> estimate_user_location(std::vector<RegionPing> pings) {
    std::vector<Point> points;
    for (const auto& ping : pings)
        if (ping.ms)
            points.push_back({ping.latitude, ping.longitude, *ping.ms, std::cos(ping.latitude * kRadians)});
    if (points.size() < kLeastPoints) return std::nullopt;
    const size_t n = points.size();

    // The longitude half-angle sines depend only on the point and the grid longitude: worked out
    // once, they give the same distances as great_circle_km at a fraction of the cost.
    constexpr int kLongitudes = 360;
    std::vector<double> lon_sines(static_cast<size_t>(kLongitudes) * n);
    {
        double lon = -180.0;
        for (int j = 0; j < kLongitudes; ++j, lon += 1.0)
            for (size_t k = 0; k < n; ++k)
                lon_sines[static_cast<size_t>(j) * n + k] =
                    std::sin((points[k].lon - lon) * kRadians * 0.5);
    }

    std::vector<double> ms(n), distances(n), residuals(n), lat_sines(n), cos_products(n);
    for (size_t k = 0; k < n; ++k) ms[k] = points[k].ms;
    std::optional<UserLocationFit> best;
    double best_error = 0;

    for (double lat = -56.0; lat <= 70.0; lat += 1.0) {
        const double phi2 = lat * kRadians;
        const double cos_lat = std::cos(phi2);
        for (size_t k = 0; k < n; ++k) {
            lat_sines[k] = std::sin((points[k].lat * kRadians - phi2) * 0.5);
            cos_products[k] = points[k].cos_lat * cos_lat;
        }
        double lon = -180.0;
        for (int j = 0; lon < 180.0; ++j, lon += 1.0) {
            const double* s2 = &lon_sines[static_cast<size_t>(j) * n];
            for (size_t k = 0; k < n; ++k) {
                const double h = s2[k] * s2[k] * cos_products[k] + lat_sines[k] * lat_sines[k];
                distances[k] = std::asin(std::sqrt(h)) * kEarthDiameterKm;
            }
            for (double speed : kSpeeds) {
                const auto [base, error] = evaluate_fit_candidate(ms, distances, speed, residuals);
                if (!best || error < best_error) {
                    best = UserLocationFit{lat, lon, base, speed};
                    best_error = error;
                }
            }
        }
    }
    return best;
}

}  // namespace corvyn::net
