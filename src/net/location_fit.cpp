#include "net/location_fit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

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

namespace {

constexpr int kLongitudes = 360;
constexpr double kFirstLatitude = -56.0;
constexpr int kLatitudes = 127;  // -56..70

struct RowsBest {
    std::optional<UserLocationFit> fit;
    double error = 0;
};

// The first smallest candidate of grid rows [first, last), in the full search's loop order.
RowsBest search_rows(const std::vector<Point>& points, const std::vector<double>& lon_sines, int first, int last) {
    const size_t n = points.size();
    std::vector<double> ms(n), distances(n), residuals(n), lat_sines(n), cos_products(n);
    for (size_t k = 0; k < n; ++k) ms[k] = points[k].ms;
    RowsBest best;
    for (int row = first; row < last; ++row) {
        const double lat = kFirstLatitude + row;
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
                if (!best.fit || error < best.error) {
                    best.fit = UserLocationFit{lat, lon, base, speed};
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
    std::vector<std::thread> workers;
    std::vector<int> inline_bands;
    for (int band = 1; band < bands; ++band) {
        try {
            workers.emplace_back([&, band] {
                const auto [first, last] = band_rows(band);
                results[static_cast<size_t>(band)] = search_rows(points, lon_sines, first, last);
            });
        } catch (const std::system_error&) {
            // No thread to be had: that band is searched here instead.
            inline_bands.push_back(band);
        }
    }
    inline_bands.insert(inline_bands.begin(), 0);
    for (int band : inline_bands) {
        const auto [first, last] = band_rows(band);
        results[static_cast<size_t>(band)] = search_rows(points, lon_sines, first, last);
    }
    for (auto& worker : workers) worker.join();

    RowsBest best;
    for (const auto& result : results)
        if (result.fit && (!best.fit || result.error < best.error)) best = result;
    return best.fit;
}

}  // namespace corvyn::net
