#include "net/location_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace corvyn::net {
namespace {

// 27 pings made from a rule on each region's index and distance to a point.
std::vector<RegionPing> pings_from(const std::function<std::optional<double>(size_t, const CloudRegion&)>& rule) {
    std::vector<RegionPing> pings;
    for (size_t k = 0; k < kCloudRegions.size(); ++k)
        pings.push_back({rule(k, kCloudRegions[k]), kCloudRegions[k].latitude, kCloudRegions[k].longitude});
    return pings;
}

double d(const CloudRegion& r, double lat, double lon) { return great_circle_km(r.latitude, r.longitude, lat, lon); }

TEST(GreatCircle, QuarterOfTheEquator) {
    EXPECT_DOUBLE_EQ(great_circle_km(0, 0, 0, 90), 10007.543398010284);
    EXPECT_EQ(great_circle_km(12.5, -40, 12.5, -40), 0.0);
    EXPECT_DOUBLE_EQ(great_circle_km(51.51, -0.13, 40.0, -75.0), great_circle_km(40.0, -75.0, 51.51, -0.13));
}

TEST(LocationFit, FitsPointBaseAndSpeed) {
    const std::set<size_t> few = {0, 6, 8, 10, 22};
    const std::vector<double> listed = {95.2,  101.3, 160.4, 165.0, 90.1,  140.7, 205.3, 22.4,  15.8,
                                        12.1,  3.9,   9.7,   14.2,  28.6,  30.3,  60.2,  120.4, 170.9,
                                        125.8, 160.2, 175.5, 165.3, 235.0, 240.2, 250.1, 195.4, 290.7};
    struct Case {
        const char* name;
        std::function<std::optional<double>(size_t, const CloudRegion&)> rule;
        std::optional<UserLocationFit> expected;
    };
    const Case cases[] = {
        {"every region, near Philadelphia",
         [](size_t, const CloudRegion& r) { return 12 + d(r, 40, -75) / 65; },
         UserLocationFit{40, -75, 12, 65}},
        {"five regions, London",
         [&](size_t k, const CloudRegion& r) -> std::optional<double> {
             if (!few.count(k)) return std::nullopt;
             return 8 + d(r, 51, 0) / 90;
         },
         UserLocationFit{51, 0, 8, 90}},
        {"three regions are too few",
         [](size_t k, const CloudRegion& r) -> std::optional<double> {
             if (k > 2) return std::nullopt;
             return 8 + d(r, 51, 0) / 90;
         },
         std::nullopt},
        {"south of the grid",
         [](size_t, const CloudRegion& r) { return 5 + d(r, -70, 20) / 75; },
         UserLocationFit{-56, 36, 20.07971974094579, 75}},
        {"between grid points, with noise",
         [](size_t k, const CloudRegion& r) { return 10 + d(r, 41.88, -87.63) / 65 + static_cast<double>((7 * k) % 5); },
         UserLocationFit{41, -88, 11.48388528329825, 65}},
        {"measured in Europe",
         [&](size_t k, const CloudRegion&) { return listed[k]; },
         UserLocationFit{50, 8, 4.334273924745994, 55}},
    };
    for (const auto& c : cases) {
        auto fit = estimate_user_location(pings_from(c.rule));
        ASSERT_EQ(fit.has_value(), c.expected.has_value()) << c.name;
        if (!fit) continue;
        EXPECT_EQ(fit->lat, c.expected->lat) << c.name;
        EXPECT_EQ(fit->lon, c.expected->lon) << c.name;
        EXPECT_EQ(fit->speed, c.expected->speed) << c.name;
        EXPECT_NEAR(fit->base, c.expected->base, 1e-9) << c.name;
    }
}

// The search as written out plainly: every candidate, a full sort, no shortcuts.
std::optional<UserLocationFit> plain_search(const std::vector<RegionPing>& pings) {
    std::vector<RegionPing> points;
    for (const auto& ping : pings)
        if (ping.ms) points.push_back(ping);
    if (points.size() < 4) return std::nullopt;
    std::optional<UserLocationFit> best;
    double best_error = 0;
    std::vector<double> distances(points.size()), residuals(points.size());
    for (double lat = -56.0; lat <= 70.0; lat += 1.0)
        for (double lon = -180.0; lon < 180.0; lon += 1.0) {
            for (size_t k = 0; k < points.size(); ++k)
                distances[k] = great_circle_km(points[k].latitude, points[k].longitude, lat, lon);
            for (double speed : {55.0, 65.0, 75.0, 90.0}) {
                for (size_t k = 0; k < points.size(); ++k) residuals[k] = *points[k].ms - distances[k] / speed;
                std::sort(residuals.begin(), residuals.end());
                const double middle = residuals[points.size() / 2];
                const double base = middle > 0 ? middle : 0.0;
                double error = 0;
                for (size_t k = 0; k < points.size(); ++k)
                    error += std::abs(*points[k].ms - (distances[k] / speed + base)) / std::max(*points[k].ms, 5.0);
                if (!best || error < best_error) {
                    best = UserLocationFit{lat, lon, base, speed};
                    best_error = error;
                }
            }
        }
    return best;
}

// Candidates the search passes over must be ones that can't win. Irregular pings over a subset of
// the regions make the error surface rough enough that a floor at under half its caution picks
// another candidate.
TEST(LocationFit, FindsWhatThePlainSearchFinds) {
    const std::vector<std::optional<double>> listed = {
        std::nullopt, 245.4, 174.5,        std::nullopt, std::nullopt, std::nullopt, 76.2,
        283.8,        294.4, 12.2,         243.3,        std::nullopt, 295.8,        172.6,
        58.0,         std::nullopt, 25.7,  7.9,          213.4,        std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, 125.9, std::nullopt, 8.0,          21.7};
    const auto pings = pings_from([&](size_t k, const CloudRegion&) { return listed[k]; });
    const auto expected = plain_search(pings);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(estimate_user_location(pings, 1), expected);
    EXPECT_EQ(estimate_user_location(pings, 5), expected);
}

TEST(LocationFit, SharingRowsOverThreadsGivesTheSameFit) {
    const std::vector<double> listed = {95.2,  101.3, 160.4, 165.0, 90.1,  140.7, 205.3, 22.4,  15.8,
                                        12.1,  3.9,   9.7,   14.2,  28.6,  30.3,  60.2,  120.4, 170.9,
                                        125.8, 160.2, 175.5, 165.3, 235.0, 240.2, 250.1, 195.4, 290.7};
    auto same_place = [](double lat, double lon, double ms) {
        std::vector<RegionPing> pings;
        for (int k = 0; k < 5; ++k) pings.push_back({ms, lat, lon});
        return pings;
    };
    struct Case {
        const char* name;
        std::vector<RegionPing> pings;
        std::vector<unsigned> threads;  // 0 and 500 stand for one and for one per row
    };
    const Case cases[] = {
        {"measured in Europe", pings_from([&](size_t k, const CloudRegion&) { return listed[k]; }), {3}},
        // Five pings from one place: every candidate close enough to explain them has error 0,
        // a tie over many rows and all four speeds.
        {"tie over a disc", same_place(30, 40, 60), {0, 2, 3, 127, 500}},
        // So slow that every candidate of the grid explains them exactly.
        {"tie over the whole grid", same_place(0, 0, 1000), {2, 7, 127}},
    };
    for (const auto& c : cases) {
        const auto one = estimate_user_location(c.pings, 1);
        ASSERT_TRUE(one.has_value()) << c.name;
        for (unsigned threads : c.threads) {
            const auto shared = estimate_user_location(c.pings, threads);
            ASSERT_TRUE(shared.has_value()) << c.name << ", " << threads << " threads";
            // Exactly equal, base included: the same candidate, not merely a close one.
            EXPECT_EQ(*shared, *one) << c.name << ", " << threads << " threads";
        }
    }
    // Among equal errors the first candidate in loop order wins, however the rows are shared.
    const auto whole = estimate_user_location(same_place(0, 0, 1000), 5);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->lat, -56);
    EXPECT_EQ(whole->lon, -180);
    EXPECT_EQ(whole->speed, 55);
    auto three = same_place(0, 0, 1000);
    three.resize(3);
    EXPECT_EQ(estimate_user_location(three, 4), std::nullopt);
}

TEST(LocationFit, BaseIsTheUpperMiddleResidualAndNeverNegative) {
    // One scratch for every case: the order carried from a case of another size is started afresh.
    FitScratch scratch;
    const std::vector<double> zero4(4, 0.0), zero5(5, 0.0);
    struct Case {
        const char* name;
        std::vector<double> ms, distances;
        double speed, base, error;
    };
    const Case cases[] = {
        // Residuals 10, 20, 30, 40 in any order: the upper of the two middle ones.
        {"even count", {40, 10, 30, 20}, zero4, 55, 30, 20.0 / 10 + 10.0 / 20 + 0 + 10.0 / 40},
        {"odd count", {50, 10, 30, 20, 40}, zero5, 65, 30, 20.0 / 10 + 10.0 / 20 + 0 + 10.0 / 40 + 20.0 / 50},
        // Every ping shorter than distance / speed allows.
        {"all negative", {1, 2, 3, 4}, {900, 900, 900, 900}, 90, 0, 9.0 / 5 + 8.0 / 5 + 7.0 / 5 + 6.0 / 5},
        // A 1 ms ping that misses by 2 ms adds 2/5, not 2/1.
        {"small pings weigh as 5 ms", {1, 3, 3, 3}, zero4, 75, 3, 2.0 / 5},
    };
    for (const auto& c : cases) {
        auto candidate = evaluate_fit_candidate(c.ms, c.distances, c.speed, scratch);
        EXPECT_DOUBLE_EQ(candidate.base, c.base) << c.name;
        EXPECT_DOUBLE_EQ(candidate.error, c.error) << c.name;
    }
}

}  // namespace
}  // namespace corvyn::net
