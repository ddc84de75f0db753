/*
 * Drives find_launch_server and its helpers against a ServerWebFixture that serves canned JSON for
 * the datacenter list, per-place server counts, the paged public server list and per-city server
 * lists, and records each request path. PickFixture sets up a default world of four cities and two
 * public pages. Tests then override single answers and inspect which requests were made, and in
 * what order. Pings come either from the fixture's connector or from measured(), which writes a
 * fresh measurement into the shared ping cache under its mutex.
 */
#include "servers/pick.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "core/logging.h"
#include "net/cloud_regions.h"

#include "servers/server_web_fixture.h"

namespace corvyn::servers {
namespace {

using namespace std::chrono_literals;
using config::ServerPickMode;

// Ashburn, London and Frankfurt sit on answering regions (about 1 ms); Tokyo has no ping.
constexpr const char* kCities =
    R"([{"location":{"city":"Ashburn","region":"Virginia","country":"US","latLong":["39.04","-77.49"]}},)"
    R"({"location":{"city":"London","country":"GB","latLong":["51.51","-0.13"]}},)"
    R"({"location":{"city":"Frankfurt","region":"Hesse","country":"DE","latLong":["50.11","8.68"]}},)"
    R"({"location":{"city":"Tokyo","country":"JP","latLong":["35.68","139.69"]}}])";
// Server counts per city under one detailed region; Tokyo has the most servers but no ping.
constexpr const char* kCounts =
    R"({"counts":{"detailed_regions":{"x":{"cities":{"Ashburn":3,"London":2,"Frankfurt":1,"Tokyo":9}}}}})";

// Puts n into the first and last groups, so uuid(4) is 00000004-aaaa-bbbb-cccc-000000000004.
// upper_uuid gives the same id in capitals.
std::string uuid(int n) { return fmt::format("{:08x}-aaaa-bbbb-cccc-{:012x}", n, n); }
std::string upper_uuid(int n) { return fmt::format("{:08X}-AAAA-BBBB-CCCC-{:012X}", n, n); }

// Builds a city server-list answer from (id, address) pairs. The city and first_seen fields are
// filled in but never asserted here.
std::string city_answer(const std::vector<std::pair<std::string, std::string>>& servers) {
    std::string out = R"({"servers":[)";
    for (size_t i = 0; i < servers.size(); ++i)
        out += fmt::format(R"({}{{"server_id":"{}","ip_address":"{}","city":"x","first_seen":null}})", i ? "," : "",
                           servers[i].first, servers[i].second);
    return out + "]}";
}

// Builds a public page of (id, playing, maxPlayers) rows. A cursor of "null" is written as JSON
// null and any other text as a string, so "" gives an empty-string cursor.
std::string page(const std::vector<std::tuple<std::string, int, int>>& servers, std::string cursor) {
    std::string out = R"({"data":[)";
    for (size_t i = 0; i < servers.size(); ++i)
        out += fmt::format(R"({}{{"id":"{}","playing":{},"maxPlayers":{}}})", i ? "," : "", std::get<0>(servers[i]),
                           std::get<1>(servers[i]), std::get<2>(servers[i]));
    return out + R"(],"nextPageCursor":)" + (cursor == "null" ? cursor : "\"" + cursor + "\"") + "}";
}

const std::string kPublic = "/v1/games/1818/servers/Public?";
// Builds the path as the fixture records it, with parameters ended by ';'. For example,
// public_page("c2") is the prefix followed by cursor=c2;excludeFullGames=true;limit=100;.
std::string public_page(std::string_view cursor) {
    return fmt::format("{}{}excludeFullGames=true;limit=100;", kPublic,
                       cursor.empty() ? std::string() : fmt::format("cursor={};", cursor));
}
const std::string kRegion = "/v1/servers/region?";
std::string region_key(std::string_view country, std::string_view city) {
    return fmt::format("{}city={};country={};limit=100;place_id=1818;", kRegion, city, country);
}

// Default world: four cities, their counts, and two public pages holding ids 1 to 5. Id 2 is full
// at 10 of 10, and id 4 is written in capitals.
struct PickFixture : ServerWebFixture {
    PickFixture() {
        answer("/v1/datacenters/list", kCities);
        answer("/v1/servers/counts?place_id=1818;", kCounts);
        answer(public_page(""), page({{uuid(1), 5, 10}, {uuid(2), 10, 10}, {uuid(3), 7, 10}}, "c2"));
        answer(public_page("c2"), page({{upper_uuid(4), 5, 10}, {uuid(5), 9, 10}}, ""));
    }
    // Picks for place 1818, using the fixture's services and the fake server as the games base.
    tl::expected<session::ServerPick, std::string> pick(ServerPickMode mode, std::string region) {
        return find_launch_server(services(), web.base_url(), 1818, mode, region);
    }
    // Counts recorded requests whose path starts with prefix; rfind at position 0 is a starts-with
    // test.
    int asked(std::string_view prefix) {
        int n = 0;
        for (const auto& r : requests()) n += r.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST(ServerPick, TheFullestOpenServerOfTheBestCity) {
    PickFixture f;
    // Ashburn lists: a short id, a full server, an open one in capitals, a server not on the public
    // pages, and two open ones with 5 players of which the later wins.
    f.answer(region_key("US", "Ashburn"),
             city_answer({{uuid(9).substr(1), "10.0.0.1"},
                          {uuid(2), "10.0.0.2"},
                          {upper_uuid(1), "10.0.0.3"},
                          {uuid(77), "10.0.0.4"},
                          {uuid(4), "10.0.0.5"},
                          {uuid(3) + "0", "10.0.0.6"}}));
    // Ashburn is the first candidate. Its full server and the ids missing from the public pages
    // are skipped, and so is uuid(3)+"0", which is not a valid id. uuid 1 and uuid 4 both have 5
    // players, and the later one, uuid 4, is taken.
    auto pick = f.pick(ServerPickMode::LowestPing, "us-east");
    ASSERT_TRUE(pick) << pick.error();
    // The id comes back in lower case even though the public page wrote it in capitals, so ids
    // from the two sources are matched regardless of case.
    EXPECT_EQ(pick->server_id, uuid(4));
    EXPECT_EQ(pick->city, "Ashburn");
    EXPECT_EQ(pick->country_code, "US");
    // The connector's roughly 1 ms ping rounds to 1. fell_back stays false because the city came
    // from the requested choice.
    EXPECT_EQ(pick->ping_ms, 1u);
    EXPECT_EQ(pick->players, 5u);
    EXPECT_EQ(pick->capacity, 10u);
    EXPECT_FALSE(pick->fell_back);
    // Two public pages (the second's empty cursor ends it), one city.
    EXPECT_EQ(f.asked(kPublic), 2);
    EXPECT_EQ(f.asked(kRegion), 1);
}

TEST(ServerPick, CandidatesByRegionCityOrLowestPing) {
    struct Case {
        const char* name;
        ServerPickMode mode;
        std::string region;
        std::vector<std::string> cities_asked;
        bool fallback;
        std::string error;
    };
    // No city has an open match, so each case shows which cities were asked, in order.
    const Case cases[] = {
        {"lowest ping", ServerPickMode::LowestPing, "us-east", {"Ashburn", "London", "Frankfurt"}, false,
         "no open server could be confirmed near you right now"},
        {"a region", ServerPickMode::Region, "eu-west", {"London", "Frankfurt"}, false,
         "no open server could be confirmed near you right now"},
        {"a city", ServerPickMode::Region, "city:JP:Tokyo", {"Tokyo"}, false,
         "no open server could be confirmed near you right now"},
        {"a city in other letter case", ServerPickMode::Region, "city:US:ashburn", {"Ashburn", "London", "Frankfurt"},
         true, "this game has no servers in ashburn right now"},
        {"a region without cities", ServerPickMode::Region, "oceania", {"Ashburn", "London", "Frankfurt"}, true,
         "this game has no servers in Oceania right now"},
    };
    for (const auto& c : cases) {
        PickFixture f;
        // Answering the bare kRegion path gives every city an empty server list in these cases.
        f.answer(kRegion, city_answer({}));
        auto pick = f.pick(c.mode, c.region);
        ASSERT_FALSE(pick) << c.name;
        EXPECT_EQ(pick.error(), c.error) << c.name;
        std::vector<std::string> asked;
        for (const auto& r : f.requests())
            if (r.rfind(kRegion, 0) == 0) asked.push_back(r);
        ASSERT_EQ(asked.size(), c.cities_asked.size()) << c.name;
        for (size_t i = 0; i < asked.size(); ++i)
            EXPECT_NE(asked[i].find("city=" + c.cities_asked[i] + ";"), std::string::npos) << c.name << " " << asked[i];
    }
}

// Region pings as if just measured: every region at its own place, `ms` by index, no fit.
void measured(PickFixture& f, const std::map<size_t, double>& ms) {
    // Builds one entry per row of net::kCloudRegions at that region's own coordinates, with a ping
    // only for the indexes in ms. It is stamped with the fixture clock's current time so the pick
    // finds it fresh.
    net::PingMeasurement m;
    for (size_t i = 0; i < net::kCloudRegions.size(); ++i) {
        auto it = ms.find(i);
        m.pings.push_back({it == ms.end() ? std::nullopt : std::optional<double>(it->second),
                           net::kCloudRegions[i].latitude, net::kCloudRegions[i].longitude});
    }
    m.measured_at = f.clock->monotonic();
    // The cache is shared with the pick, so it is written under its mutex.
    std::lock_guard lock(f.pings.mutex);
    f.pings.measurement = std::move(m);
}

// The cities asked for servers, in order.
std::vector<std::string> cities_asked(PickFixture& f) {
    std::vector<std::string> out;
    for (const auto& r : f.requests())
        if (r.rfind(kRegion, 0) == 0) {
            // Adding 5 skips "city=" itself; the name runs up to the next ';'.
            const size_t at = r.find("city=") + 5;
            out.push_back(r.substr(at, r.find(';', at) - at));
        }
    return out;
}

TEST(ServerPick, CandidatesWithinThirtyMillisecondsOfTheBest) {
    // Cities on the regions' own coordinates take the regions' pings: Ashburn 40, London 70,
    // Frankfurt 71; Tokyo has none.
    PickFixture f;
    // 40 + 30 = 70 sets the cut: London at 70 is kept and Frankfurt at 71 is dropped, so only two
    // cities are asked.
    measured(f, {{0, 40.0}, {8, 70.0}, {10, 71.0}});
    f.answer(kRegion, city_answer({}));
    auto pick = f.pick(ServerPickMode::LowestPing, "us-east");
    ASSERT_FALSE(pick);
    EXPECT_EQ(pick.error(), kNoOpenServerNearby);
    EXPECT_EQ(cities_asked(f), (std::vector<std::string>{"Ashburn", "London"}));
}

TEST(ServerPick, WithoutAnyPingTheFirstSixCitiesAreAsked) {
    PickFixture f;
    std::string cities = "[";
    std::string counts;
    // Eight US cities at latitudes 10 to 17 on longitude 0, with counts falling from 20 (City0) to
    // 13 (City7).
    for (int i = 0; i < 8; ++i) {
        cities += fmt::format(R"({}{{"location":{{"city":"City{}","country":"US","latLong":["{}","0"]}}}})",
                              i ? "," : "", i, 10 + i);
        counts += fmt::format(R"({}"City{}":{})", i ? "," : "", i, 20 - i);
    }
    f.answer("/v1/datacenters/list", cities + "]");
    f.answer("/v1/servers/counts?place_id=1818;", R"({"counts":{"detailed_regions":{"x":{"cities":{)" + counts + "}}}}}");
    measured(f, {{22, 50.0}});  // Tokyo's region alone answers: too few points for a fit
    f.answer(kRegion, city_answer({}));
    auto pick = f.pick(ServerPickMode::LowestPing, "us-east");
    ASSERT_FALSE(pick);
    EXPECT_EQ(pick.error(), kNoOpenServerNearby);
    // Rows without a ping keep the most servers first; the seventh and eighth are never asked.
    EXPECT_EQ(cities_asked(f), (std::vector<std::string>{"City0", "City1", "City2", "City3", "City4", "City5"}));
}

TEST(ServerPick, AServerWithoutACapacityIsNeverTaken) {
    // Ashburn lists a server whose capacity reads 0 (given as 0, or missing) and one full one;
    // London has an open one.
    const struct {
        const char* name;
        std::string entry;
    } cases[] = {
        {"maxPlayers 0", fmt::format(R"({{"id":"{}","playing":0,"maxPlayers":0}})", uuid(1))},
        {"no maxPlayers", fmt::format(R"({{"id":"{}","playing":3}})", uuid(1))},
    };
    for (const auto& c : cases) {
        PickFixture f;
        // The case's zero-capacity entry comes first, then a full server (9 of 9) and an open one
        // (1 of 9). The null cursor ends paging after this page.
        f.answer(public_page(""), fmt::format(R"({{"data":[{},{{"id":"{}","playing":9,"maxPlayers":9}},)"
                                              R"({{"id":"{}","playing":1,"maxPlayers":9}}],"nextPageCursor":null}})",
                                              c.entry, uuid(2), uuid(3)));
        f.answer(region_key("US", "Ashburn"), city_answer({{uuid(1), "10.0.0.1"}, {uuid(2), "10.0.0.2"}}));
        f.answer(region_key("GB", "London"), city_answer({{uuid(3), "10.0.0.3"}}));
        // Ashburn has nothing that can be taken, so the pick moves on to London's open uuid 3.
        auto pick = f.pick(ServerPickMode::LowestPing, "us-east");
        ASSERT_TRUE(pick) << c.name << ": " << pick.error();
        EXPECT_EQ(pick->server_id, uuid(3)) << c.name;
        EXPECT_EQ(pick->city, "London") << c.name;
    }
}

TEST(ServerPick, PagesCitiesAndFailures) {
    {
        // A row's city: same country code byte for byte, city in any letter case.
        std::vector<Datacenter> list = {{"A", "", "", "US", 0, 0}};
        ScanRow row;
        row.city = "a";
        row.country_code = "US";
        // The match is returned as a pointer into the given list, not a copy.
        EXPECT_EQ(find_datacenter_for_row(list, row), &list[0]);
        row.country_code = "us";
        EXPECT_EQ(find_datacenter_for_row(list, row), nullptr);
    }
    {
        // A third page's cursor never leads to a fourth request; a failing second page keeps the first.
        PickFixture f;
        f.answer(public_page("c2"), page({{uuid(4), 1, 10}}, "c3"));
        f.answer(public_page("c3"), page({{uuid(6), 1, 10}}, "c4"));
        // The pages hold 3 + 1 + 1 = 5 servers. The fetch stops after three requests, at
        // kPublicPageLimit, without following c4.
        auto servers = fetch_public_servers(*f.client, f.web.base_url(), 1818, kPublicPageLimit);
        ASSERT_TRUE(servers) << servers.error();
        EXPECT_EQ(servers->size(), 5u);
        EXPECT_EQ(f.asked(kPublic), 3);
        // A 503 on the second page still succeeds, with the first page's three servers.
        f.answer(public_page("c2"), "", 503);
        servers = fetch_public_servers(*f.client, f.web.base_url(), 1818, kPublicPageLimit);
        ASSERT_TRUE(servers);
        EXPECT_EQ(servers->size(), 3u);
        // A failing first page fails the whole fetch, and the error carries the status text.
        f.answer(public_page(""), "", 503);
        servers = fetch_public_servers(*f.client, f.web.base_url(), 1818, kPublicPageLimit);
        ASSERT_FALSE(servers);
        EXPECT_EQ(servers.error(), "127.0.0.1 answered 503 Service Unavailable");
        // A page entry without an id fails decoding of that page.
        f.answer(public_page(""), R"({"data":[{"playing":1}],"nextPageCursor":null})");
        servers = fetch_public_servers(*f.client, f.web.base_url(), 1818, kPublicPageLimit);
        ASSERT_FALSE(servers);
        EXPECT_EQ(servers.error(), "unexpected answer from 127.0.0.1: error decoding response body");
    }
    {
        // Usable city entries: a UUID and a dotted IPv4 address only.
        PickFixture f;
        f.answer(region_key("US", "Ashburn"),
                 city_answer({{uuid(1), "10.0.0.1"},
                              {uuid(2), ""},
                              {uuid(3), "::1"},
                              {uuid(4), "010.0.0.1"},
                              {"zzzzzzzz-aaaa-bbbb-cccc-000000000001", "10.0.0.1"},
                              {uuid(5) + "a", "10.0.0.1"},
                              {upper_uuid(6), "10.0.0.6"}}));
        // Only uuid 1 and the capitalized uuid 6 survive, in list order. The empty, IPv6 and
        // leading-zero addresses, the non-hex id and the overlong id are dropped, and uuid 6 comes
        // back in lower case.
        auto usable = fetch_region_servers(*f.client, f.web.base_url(), 1818, "US", "Ashburn");
        ASSERT_TRUE(usable) << usable.error();
        ASSERT_EQ(usable->size(), 2u);
        EXPECT_EQ((*usable)[0].server_id, uuid(1));
        EXPECT_EQ((*usable)[1].server_id, uuid(6));
    }
    {
        // A city answer without server_id skips that city, said in an info line; the next one
        // is asked.
        PickFixture f;
        // Logs go to the fixture's directory at Info level, so the skip line can be read back with
        // tail_logs.
        core::init_logging(f.dir / "logs", core::LogLevel::Info);
        f.answer(region_key("US", "Ashburn"), R"({"servers":[{"ip_address":"10.0.0.1"}]})");
        f.answer(region_key("GB", "London"), city_answer({{uuid(3), "10.0.0.3"}}));
        auto pick = f.pick(ServerPickMode::LowestPing, "us-east");
        ASSERT_TRUE(pick) << pick.error();
        EXPECT_EQ(pick->server_id, uuid(3));
        EXPECT_EQ(pick->city, "London");
        std::vector<std::string> skipped;
        for (const auto& entry : core::tail_logs(50))
            if (entry.msg.starts_with("RoValra servers in ")) skipped.push_back(entry.level + " " + entry.msg);
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_TRUE(skipped[0].starts_with("INFO RoValra servers in Ashburn: unexpected answer from 127.0.0.1")) << skipped[0];
    }
    {
        // No rows: said before any public request.
        PickFixture f;
        // With null counts there are no rows, so the pick fails with kNoServersSeen before
        // touching the public pages.
        f.answer("/v1/servers/counts?place_id=1818;", R"({"counts":null})");
        auto pick = f.pick(ServerPickMode::LowestPing, "us-east");
        ASSERT_FALSE(pick);
        EXPECT_EQ(pick.error(), kNoServersSeen);
        EXPECT_EQ(f.asked(kPublic), 0);
    }
}

TEST(ServerPick, AStopEndsThePickAndCachesNothing) {
    PickFixture f;
    std::stop_source stop;
    // Every connect waits until the pick is stopped.
    f.connector->rule = [](std::array<uint8_t, 4>, std::stop_token token) {
        while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
        return false;
    };
    auto picking = std::async(std::launch::async, [&] {
        return find_launch_server(f.services(), f.web.base_url(), 1818, ServerPickMode::LowestPing, "us-east",
                                  stop.get_token());
    });
    while (f.connector->calls.load() < 27) std::this_thread::sleep_for(1ms);
    stop.request_stop();
    // The pick must return within 60 s of the stop. It yields an error, stores no ping measurement
    // and requests no public page.
    ASSERT_EQ(picking.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(picking.get());
    std::lock_guard lock(f.pings.mutex);
    EXPECT_FALSE(f.pings.measurement);
    EXPECT_EQ(f.asked(kPublic), 0);
}

}  // namespace
}  // namespace corvyn::servers
