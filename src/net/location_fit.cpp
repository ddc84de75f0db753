#include "net/location_fit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>

#include "util/elastic_pool.h"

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

double from_total_order_key(int64_t key) { return std::bit_cast<double>(key < 0 ? key ^ INT64_MAX : key); }

struct Point {
    double lat, lon, ms;
    double cos_lat;
};

}  // namespace

FitCandidate evaluate_fit_candidate(std::span<const double> ms, std::span<const double> distances_km,
                                    double speed, FitScratch& scratch) {
    const size_t n = ms.size();
    auto& [quotients, keys, order] = scratch;
    quotients.resize(n);
    keys.resize(n);
    if (order.size() != n) {
        order.resize(n);
        for (size_t k = 0; k < n; ++k) order[k] = static_cast<uint32_t>(k);
    }
    for (size_t k = 0; k < n; ++k) {
        quotients[k] = distances_km[k] / speed;
        keys[k] = total_order_key(ms[k] - quotients[k]);
    }
    // Insertion sort of the carried order: a few moves when it was nearly right.
    for (size_t i = 1; i < n; ++i) {
        const uint32_t moving = order[i];
        const int64_t key = keys[moving];
        size_t at = i;
        for (; at > 0 && keys[order[at - 1]] > key; --at) order[at] = order[at - 1];
        order[at] = moving;
    }
    double base = from_total_order_key(keys[order[n / 2]]);
    base = base > 0 ? base : 0.0;
    double error = 0;
    for (size_t k = 0; k < n; ++k) {
        const double weight = ms[k] > kSmallestWeight ? ms[k] : kSmallestWeight;
        error += std::abs(ms[k] - (quotients[k] + base)) / weight;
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

namespace {

constexpr int kLongitudes = 360;
// Half the circumference over 180, rounded up: no one-degree step along a parallel is longer.
constexpr double kLongitudeStepKm = 111.195;
// Room for rounding when a floor is compared with the best error.
constexpr double kFloorMargin = 1e-6;
constexpr double kFirstLatitude = -56.0;
constexpr int kLatitudes = 127;  // -56..70

struct RowsBest {
    std::optional<UserLocationFit> fit;
    double error = 0;
};

// The first smallest candidate of grid rows [first, last), in the full search's loop order.
// Along a row a speed's error can fall only so fast: each step moves every distance by at most
// one step's arc, so every residual and the base by at most that over the speed. A candidate whose
// floor (from the last one evaluated at its speed) is above the best can't win and is passed over,
// and a grid point passed over at every speed needs no distances either; the result stays exactly
// the full search's.
RowsBest search_rows(const std::vector<Point>& points, const std::vector<double>& lon_sines, int first, int last) {
    const size_t n = points.size();
    std::vector<double> ms(n), distances(n), lat_sines(n), cos_products(n);
    std::array<FitScratch, kSpeeds.size()> scratch;
    double inverse_weights = 0;
    for (size_t k = 0; k < n; ++k) {
        ms[k] = points[k].ms;
        inverse_weights += 1.0 / (ms[k] > kSmallestWeight ? ms[k] : kSmallestWeight);
    }
    std::array<double, kSpeeds.size()> fall_per_step;
    for (size_t s = 0; s < kSpeeds.size(); ++s)
        fall_per_step[s] = 2.0 * kLongitudeStepKm / kSpeeds[s] * inverse_weights * (1.0 + 1e-6);
    RowsBest best;
    for (int row = first; row < last; ++row) {
        const double lat = kFirstLatitude + row;
        const double phi2 = lat * kRadians;
        const double cos_lat = std::cos(phi2);
        for (size_t k = 0; k < n; ++k) {
            lat_sines[k] = std::sin((points[k].lat * kRadians - phi2) * 0.5);
            cos_products[k] = points[k].cos_lat * cos_lat;
        }
        std::array<double, kSpeeds.size()> floors;
        floors.fill(-std::numeric_limits<double>::infinity());
        double lon = -180.0;
        for (int j = 0; lon < 180.0; ++j, lon += 1.0) {
            // A not-a-number floor or best is never passed over.
            std::array<bool, kSpeeds.size()> needed;
            bool any = false;
            for (size_t s = 0; s < kSpeeds.size(); ++s) {
                needed[s] = !best.fit || !(floors[s] - kFloorMargin > best.error);
                any = any || needed[s];
            }
            if (any) {
                const double* s2 = &lon_sines[static_cast<size_t>(j) * n];
                for (size_t k = 0; k < n; ++k) {
                    const double h = s2[k] * s2[k] * cos_products[k] + lat_sines[k] * lat_sines[k];
                    distances[k] = std::asin(std::sqrt(h)) * kEarthDiameterKm;
                }
            }
            for (size_t s = 0; s < kSpeeds.size(); ++s) {
                if (!needed[s]) {
                    floors[s] -= fall_per_step[s];
                    continue;
                }
                const auto [base, error] = evaluate_fit_candidate(ms, distances, kSpeeds[s], scratch[s]);
                floors[s] = error - fall_per_step[s];
                if (!best.fit || error < best.error) {
                    best.fit = UserLocationFit{lat, lon, base, kSpeeds[s]};
                    best.error = error;
                }
            }
        }
    }
    return best;
}

}  // namespace

std::optional<UserLocationFit> estimate_user_location(std::vector<RegionPing> pings) {
    return estimate_user_location(std::move(pings), std::thread::hardware_concurrency());
}

std::optional<UserLocationFit> estimate_user_location(std::vector<RegionPing> pings, unsigned threads) {
    std::vector<Point> points;
    for (const auto& ping : pings)
        if (ping.ms)
            points.push_back({ping.latitude, ping.longitude, *ping.ms, std::cos(ping.latitude * kRadians)});
    if (points.size() < kLeastPoints) return std::nullopt;
    const size_t n = points.size();

    // The longitude half-angle sines depend only on the point and the grid longitude: worked out
    // once, they give the same distances as great_circle_km at a fraction of the cost.
    std::vector<double> lon_sines(static_cast<size_t>(kLongitudes) * n);
    {
        double lon = -180.0;
        for (int j = 0; j < kLongitudes; ++j, lon += 1.0)
            for (size_t k = 0; k < n; ++k)
                lon_sines[static_cast<size_t>(j) * n + k] =
                    std::sin((points[k].lon - lon) * kRadians * 0.5);
    }

    // Contiguous bands of rows, each searched on its own; taking the bands' winners in band order
    // with the same strict comparison keeps the first smallest candidate, as one pass would.
    const int bands = static_cast<int>(std::clamp(threads, 1u, static_cast<unsigned>(kLatitudes)));
    std::vector<RowsBest> results(static_cast<size_t>(bands));
    auto band_rows = [&](int band) {
        return std::pair{kLatitudes * band / bands, kLatitudes * (band + 1) / bands};
    };
    util::TaskGroup tasks;
    std::vector<int> inline_bands{0};
    for (int band = 1; band < bands; ++band) {
        const bool started = tasks.run([&, band] {
            const auto [first, last] = band_rows(band);
            results[static_cast<size_t>(band)] = search_rows(points, lon_sines, first, last);
        });
        // No thread to be had: that band is searched here instead.
        if (!started) inline_bands.push_back(band);
    }
    for (int band : inline_bands) {
        const auto [first, last] = band_rows(band);
        results[static_cast<size_t>(band)] = search_rows(points, lon_sines, first, last);
    }
    tasks.wait();

    RowsBest best;
    for (const auto& result : results)
        if (result.fit && (!best.fit || result.error < best.error)) best = result;
    return best.fit;
}

}  // namespace corvyn::net
