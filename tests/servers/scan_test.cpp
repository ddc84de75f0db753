/*
 * Tests the server-location scan in layers. Pure functions cover parsing the datacenter list and
 * per-place server counts, per-city ping estimates, and row sorting, each fed JSON values or
 * structs directly. The one-day list cache and its file fallback are checked through
 * load_datacenters, which shares f.datacenters with the test while the fixture clock is advanced
 * past the freshness limit. Finally, scan_server_locations runs end to end against a
 * ServerWebFixture and its connector.
 */
#include "servers/scan.h"

#include <gtest/gtest.h>

#include "servers/server_web_fixture.h"
#include "support/blocking_files.h"
#include "util/fs.h"

namespace corvyn::servers {
namespace {

using namespace std::chrono_literals;

// Besides the four real cities, the list has an inactive city, one with an empty name and no
// coordinates, an extra field, a three-element latLong, and a second Ashburn.
constexpr const char* kCityList =
    R"([{"location":{"city":"Tokyo","region":"Tokyo","country":"JP","country_name":"Japan","latLong":["35.68","139.69"]}},)"
    R"({"location":{"city":"Ashburn","region":"Virginia","country":"US","country_name":"United States","latLong":["39.04","-77.49"]}},)"
    R"({"inactive":true,"location":{"city":"Gone","country":"US","latLong":["1","2"]}},)"
    R"({"location":{"city":"","country":"US"}},)"
    R"({"location":{"city":"London","country":"GB","latLong":["51.51","-0.13"]},"extra":[1]},)"
    R"({"location":{"city":"Frankfurt","region":"Hesse","country":"DE","latLong":["50.11","8.68","9"]}},)"
    R"({"location":{"city":"Ashburn","region":"Elsewhere","country":"US","latLong":["0","0"]}}])";

TEST(Datacenters, EntriesBecomeASortedListOfActiveCities) {
    auto value = json::parse(kCityList);
    ASSERT_TRUE(value);
    auto entries = parse_datacenter_list(*value);
    ASSERT_TRUE(entries) << entries.error().text();
    auto list = datacenters_from_entries(*entries);
    // The sort is by country code and then city, byte by byte, so DE, GB, JP, US. A missing region
    // or country name becomes empty, and Frankfurt's third latLong value is ignored.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], (Datacenter{"Frankfurt", "Hesse", "", "DE", 50.11, 8.68}));
    EXPECT_EQ(list[1], (Datacenter{"London", "", "", "GB", 51.51, -0.13}));
    EXPECT_EQ(list[2], (Datacenter{"Tokyo", "Tokyo", "Japan", "JP", 35.68, 139.69}));
    // Of two Ashburns the first in the answer stays.
    EXPECT_EQ(list[3], (Datacenter{"Ashburn", "Virginia", "United States", "US", 39.04, -77.49}));

    // Byte order, shorter first; names differing in case are different cities.
    auto more = datacenters_from_entries({{false, {"b", "", "US", "", {}}},
                                          {false, {"a", "", "USA", "", {}}},
                                          {false, {"B", "", "US", "", {}}},
                                          {false, {"b", "", "US", "", {}}}});
    ASSERT_EQ(more.size(), 3u);
    EXPECT_EQ(more[0].city, "B");
    EXPECT_EQ(more[1].city, "b");
    EXPECT_EQ(more[2].country_code, "USA");
}

TEST(Datacenters, CoordinatesAndUnreadableAnswers) {
    struct Coordinate {
        std::string_view text;
        double value;
    };
    // A sign, an exponent, and a bare leading or trailing point are accepted. Surrounding spaces,
    // overflow, non-finite words and partial numbers all give 0.
    const Coordinate coordinates[] = {{"51.5", 51.5}, {"-0.13", -0.13}, {"+7", 7},    {"1e2", 100},  {"5.", 5},
                                      {".5", 0.5},    {" 51.5", 0},     {"51.5 ", 0}, {"abc", 0},    {"", 0},
                                      {"1e999", 0},   {"inf", 0},       {"NaN", 0},   {"1e", 0},     {"-", 0}};
    for (const auto& c : coordinates) EXPECT_EQ(parse_coordinate(c.text), c.value) << c.text;

    // Each is valid JSON that the list parser refuses: numeric coordinates, a null inactive flag,
    // a missing location, a null city or region, and an object in place of an array.
    for (const char* bad : {R"([{"location":{"city":"A","country":"US","latLong":[1,2]}}])",
                            R"([{"inactive":null,"location":{"city":"A","country":"US"}}])",
                            R"([{"inactive":false}])", R"([{"location":{"city":null,"country":"US"}}])",
                            R"([{"location":{"city":"A","country":"US","region":null}}])", R"({})"}) {
        auto value = json::parse(bad);
        ASSERT_TRUE(value) << bad;
        EXPECT_FALSE(parse_datacenter_list(*value)) << bad;
    }
}

TEST(Datacenters, FileRoundTripsCompactly) {
    std::vector<Datacenter> list = {{"Ashburn", "Virginia", "United States", "US", 39.04, -77.0},
                                    {"Zero", "", "", "ZZ", 0, 0.1}};
    // Whole coordinates keep a ".0", as -77.0 and 0.0 show, and keys appear in a fixed order.
    const std::string text = write_datacenters_json(list);
    EXPECT_EQ(text,
              R"([{"city":"Ashburn","region":"Virginia","country":"United States","countryCode":"US","latitude":39.04,"longitude":-77.0},)"
              R"({"city":"Zero","region":"","country":"","countryCode":"ZZ","latitude":0.0,"longitude":0.1}])");
    EXPECT_EQ(read_datacenters_json(text), list);
    // A null latitude, a missing longitude and text after the array are refused.
    EXPECT_FALSE(read_datacenters_json(R"([{"city":"A","region":"","country":"","countryCode":"US","latitude":null,"longitude":0}])"));
    EXPECT_FALSE(read_datacenters_json(R"([{"city":"A","region":"","country":"","countryCode":"US","latitude":1}])"));
    EXPECT_FALSE(read_datacenters_json("[] []"));
}

TEST(Datacenters, ServerCountsAnswers) {
    using Cities = ServerCounts::Cities;
    struct Case {
        const char* body;
        bool reads;
        std::optional<std::map<std::string, Cities>> counts;
    };
    // A missing or null counts field reads as having no counts rather than failing. Inside cities
    // a repeated key keeps the last value (Ashburn 5), but a repeated top-level counts key fails.
    // Counts must be whole numbers from 0 to 4294967295 written without exponent or fraction, so
    // 1e2 is refused.
    const Case cases[] = {
        {"{}", true, std::nullopt},
        {R"({"counts":null})", true, std::nullopt},
        {R"({"counts":{}})", true, std::map<std::string, Cities>{}},
        {R"({"counts":{"detailed_regions":{"na":{"cities":{"Ashburn":2,"Ashburn":5,"Dallas":0}},"eu":{}}},"x":1})", true,
         std::map<std::string, Cities>{{"na", {{"Ashburn", 5}, {"Dallas", 0}}}, {"eu", {}}}},
        {R"({"counts":{"detailed_regions":{"na":{"cities":{"A":4294967295}}}}})", true,
         std::map<std::string, Cities>{{"na", {{"A", 4294967295u}}}}},
        {R"({"counts":{"detailed_regions":{"na":{"cities":{"A":4294967296}}}}})", false, std::nullopt},
        {R"({"counts":{"detailed_regions":{"na":{"cities":{"A":-1}}}}})", false, std::nullopt},
        {R"({"counts":{"detailed_regions":{"na":{"cities":{"A":1.5}}}}})", false, std::nullopt},
        {R"({"counts":{"detailed_regions":{"na":{"cities":{"A":1e2}}}}})", false, std::nullopt},
        {R"({"counts":{"detailed_regions":{"na":{"cities":null}}}})", false, std::nullopt},
        {R"({"counts":{"detailed_regions":null}})", false, std::nullopt},
        {R"({"counts":{},"counts":{}})", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto value = json::parse(c.body);
        ASSERT_TRUE(value) << c.body;
        auto counts = parse_server_counts(*value);
        ASSERT_EQ(counts.has_value(), c.reads) << c.body;
        if (counts) {
            EXPECT_EQ(counts->counts, c.counts) << c.body;
        }
    }
    // Totals over regions, held at the 32-bit top.
    ServerCounts two{std::map<std::string, ServerCounts::Cities>{{"a", {{"X", 4294967295u}, {"Y", 2}}},
                                                                 {"b", {{"X", 3}, {"Y", 5}}}}};
    // X is 4294967295 + 3, held at 4294967295; Y is 2 + 5 = 7.
    EXPECT_EQ(city_counts(two), (CityCounts{{"X", 4294967295u}, {"Y", 7}}));
}

TEST(Datacenters, ListIsKeptForADayAndTheFileStandsIn) {
    ServerWebFixture f;
    f.answer("/v1/datacenters/list", kCityList);
    const auto file = f.dir / "datacenters.json";
    auto services = f.services();
    // The first load fetches the list, writes the file and stores the list in f.datacenters.
    auto first = load_datacenters(f.datacenters, *f.client, services.server_location_base, file, *f.clock);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->size(), 4u);
    EXPECT_EQ(util::read_file(file).value(), write_datacenters_json(*first));
    EXPECT_EQ(f.requests().size(), 1u);

    // 86399 s is one second short of a day, so the cached list is served without a request.
    f.clock->advance(86'399s);
    EXPECT_EQ(load_datacenters(f.datacenters, *f.client, services.server_location_base, file, *f.clock), first);
    EXPECT_EQ(f.requests().size(), 1u);

    // A day old: asked again; an empty answer reads the file instead, unchanged.
    f.clock->advance(1s);
    f.answer("/v1/datacenters/list", "[]");
    EXPECT_EQ(load_datacenters(f.datacenters, *f.client, services.server_location_base, file, *f.clock), first);
    EXPECT_EQ(f.requests().size(), 2u);

    // A failing service and no file: the error, and the cache keeps what it had.
    f.clock->advance(86'400s);
    f.answer("/v1/datacenters/list", "", 503);
    std::filesystem::remove(file);
    auto failed = load_datacenters(f.datacenters, *f.client, services.server_location_base, file, *f.clock);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), kDatacentersUnreachable);
    // The stored list is read under the cache's own mutex.
    std::lock_guard lock(f.datacenters.mutex);
    ASSERT_TRUE(f.datacenters.stored);
    EXPECT_EQ(f.datacenters.stored->list, *first);
}

// The saved list stands in only as a regular file within its limit: a pipe in its place (a
// writer could hold it open for ever) or an oversized file is no list, and is never waited on.
TEST(Datacenters, TheFileStandsInOnlyAsARegularFileWithinItsLimit) {
    ServerWebFixture f;
    f.answer("/v1/datacenters/list", "", 503);
    const auto file = f.dir / "datacenters.json";
    auto services = f.services();
    auto load = [&] { return load_datacenters(f.datacenters, *f.client, services.server_location_base, file, *f.clock); };

    const std::string saved = write_datacenters_json({Datacenter{"Tokyo", "Tokyo", "Japan", "JP", 35.68, 139.69}});
    ASSERT_TRUE(util::write_file_atomic(file, saved));
    ASSERT_TRUE(load());
    // Advancing by kDatacenterListFresh makes the cache stale, so the next load asks the failing
    // service and must turn to the file.
    f.clock->advance(kDatacenterListFresh);

    // Valid JSON, padded past the limit with white space.
    std::string padded = saved;
    // One byte over kDatacentersFileLimit, though the content is still a valid list.
    padded.resize(kDatacentersFileLimit + 1, ' ');
    ASSERT_TRUE(util::write_file_atomic(file, padded));
    auto oversized = load();
    ASSERT_FALSE(oversized) << oversized->size() << " cities";
    EXPECT_EQ(oversized.error(), kDatacentersUnreachable);

    std::filesystem::remove(file);
    testing::make_fifo(file);
    tl::expected<std::vector<Datacenter>, std::string> piped;
    // Fails the test if the load is still blocked on the pipe after 30 s.
    ASSERT_TRUE(testing::finishes_within(std::chrono::seconds(30), [&] { piped = load(); }, file))
        << "the scan waited on a pipe";
    ASSERT_FALSE(piped);
    EXPECT_EQ(piped.error(), kDatacentersUnreachable);
}

TEST(Scan, CityPingNearAMeasuredRegionOrFromTheFit) {
    // With this fit, an estimate is 10 ms plus the great-circle km from (40, -75) divided by 50.
    const net::UserLocationFit fit{40, -75, 10, 50};
    struct Case {
        const char* name;
        std::optional<NearestRegion> nearest;
        bool with_fit;
        std::optional<double> ms;
        bool measured;
    };
    // A region at 20 ms exactly 160 km away gives 21.6 ms and counts as measured. Past 160 km the
    // fit is used and the estimate is not measured; without a fit there is no estimate.
    const Case cases[] = {
        {"exactly 160 km", NearestRegion{160.0, 20.0}, true, 21.6, true},
        {"just past 160 km", NearestRegion{160.001, 20.0}, true, 10 + net::great_circle_km(1, 2, 40, -75) / 50, false},
        {"past 160 km, no fit", NearestRegion{500.0, 20.0}, false, std::nullopt, false},
        {"no region, no fit", std::nullopt, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto estimate = city_ping_estimate(c.nearest, c.with_fit ? std::optional(fit) : std::nullopt, 1, 2);
        ASSERT_EQ(estimate.has_value(), c.ms.has_value()) << c.name;
        if (!estimate) continue;
        EXPECT_DOUBLE_EQ(estimate->ms, *c.ms) << c.name;
        EXPECT_EQ(estimate->measured, c.measured) << c.name;
    }
    // Halves round up (1.5 becomes 2, 2.49 becomes 2), results never fall below 1 ms, and large
    // values are capped at 4294967295.
    for (auto [in, out] : {std::pair{0.3, 1u}, {0.0, 1u}, {-4.0, 1u}, {1.5, 2u}, {2.49, 2u}, {21.6, 22u},
                           {1e12, 4294967295u}})
        EXPECT_EQ(whole_ms(in), out) << in;

    // A region right beside a city at 0.3 ms.
    std::vector<net::RegionPing> pings(27);
    pings[4] = {0.3, 45.5, -73.57};
    auto row = estimate_city_ping(nullptr, pings, std::nullopt, Datacenter{"Montreal", "Quebec", "", "CA", 45.5, -73.57});
    ASSERT_TRUE(row);
    // 0.3 ms is raised to the 1 ms floor. CA with Quebec maps to us-east, and the key is built
    // from the country code and city.
    EXPECT_EQ(row->ms, 1u);
    EXPECT_TRUE(row->measured);
    EXPECT_EQ(row->key, "city:CA:Montreal");
    EXPECT_EQ(row->region, "us-east");
    EXPECT_EQ(row->region_label, "NA East");
}

TEST(Scan, CountsMatchCitiesIgnoringCase) {
    std::vector<net::RegionPing> pings(27);
    const Datacenter london{"London", "", "", "GB", 51.51, -0.13};
    struct Case {
        CityCounts counts;
        std::optional<uint32_t> servers;
    };
    // Counts match the city in any letter case, and of several spellings the first in byte order
    // wins. Once counts are given, a zero count or a name that only starts with the city gives no
    // row.
    const Case cases[] = {
        {{{"london", 4}}, 4u},
        {{{"LONDON", 2}, {"london", 9}}, 2u},  // the first in byte order
        {{{"London", 0}}, std::nullopt},
        {{{"Londonderry", 3}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto row = estimate_city_ping(&c.counts, pings, std::nullopt, london);
        ASSERT_EQ(row.has_value(), c.servers.has_value());
        if (row) {
            EXPECT_EQ(row->servers, *c.servers);
        }
    }
    // Without counts the row still exists, with 0 servers; with no pings and no fit its ms is
    // empty.
    auto without = estimate_city_ping(nullptr, pings, std::nullopt, london);
    ASSERT_TRUE(without);
    EXPECT_EQ(without->servers, 0u);
    EXPECT_EQ(without->ms, std::nullopt);
}

TEST(Scan, RowsSortByPingThenServers) {
    auto row = [](std::string city, std::optional<uint32_t> ms, uint32_t servers) {
        ScanRow r;
        r.city = std::move(city);
        r.ms = ms;
        r.servers = servers;
        return r;
    };
    // Rows with a ping come first, lowest ping first, and equal pings put more servers first. Full
    // ties keep their input order (d before f). Rows without a ping follow, ordered by servers.
    std::vector<ScanRow> rows = {row("a", std::nullopt, 1), row("b", 40, 1),          row("c", 20, 1),
                                 row("d", 40, 9),           row("e", std::nullopt, 5), row("f", 40, 9)};
    sort_scan_rows(rows);
    std::string order;
    for (const auto& r : rows) order += r.city;
    EXPECT_EQ(order, "cdfbea");
}

TEST(Scan, AGamesCitiesWithTheirPings) {
    ServerWebFixture f;
    f.answer("/v1/datacenters/list", kCityList);
    // Frankfurt's count is 0, so it gets no row. Lower-case "london" still matches London.
    f.answer("/v1/servers/counts?place_id=1818;",
             R"({"counts":{"detailed_regions":{"eu":{"cities":{"london":2,"Frankfurt":0}},"na":{"cities":{"Ashburn":3,"Tokyo":1}}}}})");
    auto rows = scan_server_locations(f.services(), 1818, false);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(scan_rows_json(*rows),
              R"([{"key":"city:US:Ashburn","city":"Ashburn","countryCode":"US","region":"us-east","regionLabel":"NA East","ms":1,"measured":true,"servers":3},)"
              R"({"key":"city:GB:London","city":"London","countryCode":"GB","region":"eu-west","regionLabel":"Europe West","ms":1,"measured":true,"servers":2},)"
              R"({"key":"city:JP:Tokyo","city":"Tokyo","countryCode":"JP","region":"asia","regionLabel":"Asia","ms":null,"measured":false,"servers":1}])");

    // A failing counts request ends the scan before any region is pinged again.
    f.answer("/v1/servers/counts?place_id=7;", "", 503);
    // Connects so far, to compare after the failing scan.
    const int pinged = f.connector->calls.load();
    auto failed = scan_server_locations(f.services(), 7, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "127.0.0.1 answered 503 Service Unavailable");
    EXPECT_EQ(f.connector->calls.load(), pinged);

    // No region answers: the scan fails even with the list in hand.
    ServerWebFixture quiet(std::vector<size_t>{});
    quiet.answer("/v1/datacenters/list", kCityList);
    auto none = scan_server_locations(quiet.services(), std::nullopt, false);
    ASSERT_FALSE(none);
    // With no region answering, the scan reports kNoTestEndpoints instead of returning rows
    // without pings.
    EXPECT_EQ(none.error(), kNoTestEndpoints);
}

}  // namespace
}  // namespace corvyn::servers
