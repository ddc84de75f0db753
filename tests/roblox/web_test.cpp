/*
 * Checks the Roblox web lookups against one loopback server that answers each route from a table
 * keyed by short text built from the request, such as "place 3" or "icons 5". Each test fills only
 * the tables it needs, calls a lookup through a real HTTP client pointed at that server, and
 * compares the returned value or error text. take_asked then shows which keys were requested and
 * in what order, so a test can prove that a request was made or never sent. Any key missing from
 * its table is answered with 404.
 */
#include "roblox/web.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_web_server.h"

namespace corvyn::roblox {
namespace {

using testing::FakeWebServer;

// Roblox's APIs and the location service on one loopback server, each answer chosen by id.
struct FakeServices {
    // Every route is registered before start, so each handler exists when the first request
    // arrives.
    FakeServices() {
        // Shared by every route. It records the key under the mutex, because handlers run on the
        // server's threads while the test reads asked. It then answers with the table's status and
        // body, or 404 when the key is absent.
        auto answer = [this](const std::map<std::string, std::pair<int, std::string>>& table,
                             const std::string& key, httplib::Response& res) {
            std::lock_guard lock(mutex);
            asked.push_back(key);
            auto it = table.find(key);
            if (it == table.end()) {
                res.status = 404;
                return;
            }
            res.status = it->second.first;
            res.set_content(it->second.second, "application/json");
        };
        // The number captured from the path makes the key, so GET /universes/v1/places/3/universe
        // looks up "place 3".
        server.http().Get(R"(/universes/v1/places/(\d+)/universe)", [=, this](const httplib::Request& req, httplib::Response& res) {
            answer(universes, "place " + req.matches[1].str(), res);
        });
        server.http().Get("/v1/games", [=, this](const httplib::Request& req, httplib::Response& res) {
            answer(games, "games " + req.get_param_value("universeIds"), res);
        });
        server.http().Get("/v1/games/icons", [=, this](const httplib::Request& req, httplib::Response& res) {
            // The icon request's fixed query is checked here, so any test that reaches this route
            // also fails if the size, format, circular flag or return policy changes.
            EXPECT_EQ(req.get_param_value("size"), "512x512");
            EXPECT_EQ(req.get_param_value("format"), "Png");
            EXPECT_EQ(req.get_param_value("isCircular"), "false");
            EXPECT_EQ(req.get_param_value("returnPolicy"), "PlaceHolder");
            answer(icons, "icons " + req.get_param_value("universeIds"), res);
        });
        server.http().Get(R"(/v1/users/(\d+))", [=, this](const httplib::Request& req, httplib::Response& res) {
            answer(users, "user " + req.matches[1].str(), res);
        });
        server.http().Get("/v1/geolocation", [=, this](const httplib::Request& req, httplib::Response& res) {
            answer(locations, "ip " + req.get_param_value("ip"), res);
        });
        server.start();
        // All five bases point at the same server, so a lookup that takes any one of them reaches
        // this fixture.
        endpoints.roblox_apis = endpoints.roblox_games = endpoints.roblox_thumbnails =
            endpoints.roblox_users = endpoints.server_location = server.base_url();
    }
    // Returns the keys asked so far and empties the list, so a loop that checks after each case
    // sees only that case's requests.
    std::vector<std::string> take_asked() {
        std::lock_guard lock(mutex);
        return std::exchange(asked, {});
    }

    std::map<std::string, std::pair<int, std::string>> universes, games, icons, users, locations;
    std::mutex mutex;
    std::vector<std::string> asked;
    FakeWebServer server;
    net::Endpoints endpoints;
    std::shared_ptr<net::HttpClient> client = net::make_http_client();
};

// The error expected whenever a 200 answer is not in the shape a lookup decodes; the host is the
// loopback address the fake server listens on.
const std::string kUnexpected = "unexpected answer from 127.0.0.1: error decoding response body";

TEST(LookupPlaceUniverse, ANullOrMissingUniverseIsNoPlace) {
    FakeServices web;
    // A null universe id and a missing one both mean no such place, but an id of 0 comes back as a
    // value. Place 4 shows that unknown extra fields are ignored.
    web.universes = {{"place 1", {200, R"({"universeId":null})"}},
                     {"place 2", {200, "{}"}},
                     {"place 3", {200, R"({"universeId":0})"}},
                     {"place 4", {200, R"({"universeId":4242,"universeIdx":1})"}},
                     {"place 5", {500, ""}}};
    const std::vector<std::pair<uint64_t, tl::expected<uint64_t, std::string>>> cases = {
        {1, tl::unexpected(std::string(kNoSuchPlace))},
        {2, tl::unexpected(std::string(kNoSuchPlace))},
        {3, 0},
        {4, 4242},
        {5, tl::unexpected(std::string("127.0.0.1 answered 500 Internal Server Error"))},
    };
    for (const auto& [place, expected] : cases)
        EXPECT_EQ(lookup_place_universe(*web.client, web.endpoints.roblox_apis, place), expected) << place;
}

TEST(FetchGameInfo, TakesTheUniversesEntryAndAUsableIconOnly) {
    // The first entry is another universe. Of the two entries with id 5, the test expects the
    // first one, Crossroads with root place 1818.
    const std::string game = R"({"data":[{"id":9,"name":"Other","rootPlaceId":90,"creator":{"name":"X"}},)"
                             R"({"id":5,"name":"Crossroads","rootPlaceId":1818,"creator":{"name":"Roblox","id":1}},)"
                             R"({"id":5,"name":"Second","rootPlaceId":1,"creator":{"name":"Y"}}]})";
    const std::string good_icon = "https://tr.rbxcdn.com/abc/512/512/Image/Png";
    // The url is pasted in raw, so a case can pass JSON null or a quoted string.
    auto icon_answer = [](std::string state, std::string url) {
        return R"({"data":[{"targetId":5,"state":")" + state + R"(","imageUrl":)" + url + "}]}";
    };
    struct Case {
        std::string label;
        std::pair<int, std::string> icons;
        std::optional<std::string> icon;
    };
    // An icon is kept only for a "Completed" state in exact case with an https URL on the image
    // domain, and only the first data entry is read ("first only"). A 429 or 500 icon answer still
    // yields the game info, just without an icon.
    const std::vector<Case> cases = {
        {"completed", {200, icon_answer("Completed", "\"" + good_icon + "\"")}, good_icon},
        {"pending", {200, icon_answer("Pending", "\"" + good_icon + "\"")}, std::nullopt},
        {"lower case", {200, icon_answer("completed", "\"" + good_icon + "\"")}, std::nullopt},
        {"null url", {200, icon_answer("Completed", "null")}, std::nullopt},
        {"plain http", {200, icon_answer("Completed", "\"http://tr.rbxcdn.com/a\"")}, std::nullopt},
        {"other host", {200, icon_answer("Completed", "\"https://example.com/a.png\"")}, std::nullopt},
        {"first only", {200, R"({"data":[{"state":"Error","imageUrl":null},{"state":"Completed","imageUrl":")" + good_icon + "\"}]}"}, std::nullopt},
        {"empty", {200, R"({"data":[]})"}, std::nullopt},
        {"no state", {200, R"({"data":[{"imageUrl":")" + good_icon + "\"}]}"}, std::nullopt},
        {"limited", {429, ""}, std::nullopt},
        {"failed", {500, ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh server per case keeps the tables and the asked list to that case alone.
        FakeServices web;
        web.games = {{"games 5", {200, game}}};
        web.icons = {{"icons 5", c.icons}};
        auto info = fetch_game_info(*web.client, web.endpoints, 5);
        ASSERT_TRUE(info) << c.label << ": " << info.error();
        EXPECT_EQ(*info, (GameInfo{5, 1818, "Crossroads", "Roblox", c.icon})) << c.label;
        // The game answer is requested before the icon answer.
        EXPECT_EQ(web.take_asked(), (std::vector<std::string>{"games 5", "icons 5"})) << c.label;
    }
}

TEST(FetchGameInfo, AGameAnswerWithoutTheUniverseOrUnreadableFailsWithoutAnIconRequest) {
    // An empty list, or one without universe 5, reads as unavailable. A matching entry with no
    // creator name or a negative root place, or a wrong top-level key, is a decoding error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"data":[]})", std::string(kGameUnavailable)},
        {R"({"data":[{"id":9,"name":"Other","rootPlaceId":90,"creator":{"name":"X"}}]})", std::string(kGameUnavailable)},
        {R"({"data":[{"id":5,"name":"Crossroads","rootPlaceId":1818}]})", kUnexpected},
        {R"({"data":[{"id":5,"name":"Crossroads","rootPlaceId":1818,"creator":{}}]})", kUnexpected},
        {R"({"data":[{"id":5,"name":"Crossroads","rootPlaceId":-1,"creator":{"name":"X"}}]})", kUnexpected},
        {R"({"games":[]})", kUnexpected},
    };
    for (const auto& [answer, failure] : cases) {
        FakeServices web;
        web.games = {{"games 5", {200, answer}}};
        EXPECT_EQ(fetch_game_info(*web.client, web.endpoints, 5).error(), failure) << answer;
        // Only the games key appears, so a failed game lookup never goes on to ask for icons.
        EXPECT_EQ(web.take_asked(), std::vector<std::string>{"games 5"}) << answer;
    }
}

TEST(FetchRobloxUser, ReadsTheThreeFieldsAsTheyStand) {
    FakeServices web;
    // User 1's body carries id 2 and the test expects 2, so the id comes from the body rather than
    // the request, and description is ignored. User 3 has no displayName and fails to decode.
    web.users = {{"user 1", {200, R"({"description":"","id":2,"name":"builderman","displayName":"Builder"})"}},
                 {"user 3", {200, R"({"id":3,"name":"x"})"}}};
    EXPECT_EQ(fetch_roblox_user(*web.client, web.endpoints, 1), (RobloxUser{2, "builderman", "Builder"}));
    EXPECT_EQ(fetch_roblox_user(*web.client, web.endpoints, 3).error(), kUnexpected);
    // User 4 is absent from the table, so the fake server answers 404 and the error quotes that
    // status.
    EXPECT_EQ(fetch_roblox_user(*web.client, web.endpoints, 4).error(), "127.0.0.1 answered 404 Not Found");
}

TEST(LocateServer, RefusesAnythingButADottedAddressWithoutARequest) {
    FakeServices web;
    // Refused inputs: a port, IPv6, brackets, an octet over 255, a leading zero, too few or too
    // many parts, a leading space, an empty part, an empty string, a four-digit part and letters.
    for (std::string address : {"128.116.44.10:55123", "::1", "[128.116.44.10]", "128.116.44.256",
                                "128.116.044.10", "128.116.44", "128.116.44.10.1", " 128.116.44.10",
                                "128..44.10", "", "1234.1.1.1", "a.b.c.d"})
        EXPECT_EQ(locate_server(*web.client, web.endpoints, address).error(), kNotServerAddress) << address;
    // Refusal happens before any request reaches the location route.
    EXPECT_TRUE(web.take_asked().empty());
    EXPECT_TRUE(is_dotted_ipv4("0.0.0.0"));
    EXPECT_TRUE(is_dotted_ipv4("255.255.255.255"));
}

TEST(LocateServer, ReadsTheLocationOrSaysTheServiceDoesntKnowIt) {
    FakeServices web;
    // Only city, region, country name and country code are kept; the extra latitude field is
    // ignored.
    web.locations = {
        {"ip 1.1.1.1", {200, R"({"location":{"city":"Ashburn","region":"Virginia","country_name":"United States","country_code":"US","latitude":1}})"}},
        {"ip 1.1.1.2", {200, R"({"location":null})"}},
        {"ip 1.1.1.3", {200, R"({"ip":"1.1.1.3"})"}},
        {"ip 1.1.1.4", {200, R"({"location":{}})"}},
        {"ip 1.1.1.5", {200, R"({"location":{"city":null}})"}},
    };
    EXPECT_EQ(locate_server(*web.client, web.endpoints, "1.1.1.1"),
              (ServerLocation{"Ashburn", "Virginia", "United States", "US"}));
    EXPECT_EQ(locate_server(*web.client, web.endpoints, "1.1.1.2").error(), kUnknownServer);
    EXPECT_EQ(locate_server(*web.client, web.endpoints, "1.1.1.3").error(), kUnknownServer);
    // An empty location object decodes to a default-constructed ServerLocation, unlike a null or
    // missing location. A null city is a decoding error.
    EXPECT_EQ(locate_server(*web.client, web.endpoints, "1.1.1.4"), ServerLocation{});
    EXPECT_EQ(locate_server(*web.client, web.endpoints, "1.1.1.5").error(), kUnexpected);
}

TEST(IsRobloxImageUrl, AcceptsHttpsUnderTheImageDomainOnly) {
    // Scheme and host match in any letter case. The host must sit one or more levels under the
    // image domain, so the bare domain, a lookalike suffix, a name that only ends in the same
    // letters, an IP address, plain http and a URL without a scheme are all refused.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://tr.rbxcdn.com/abc/512/512/Image/Png", true},
        {"HTTPS://T0.RBXCDN.COM/x", true},
        {"https://a.b.rbxcdn.com/x", true},
        {"http://tr.rbxcdn.com/x", false},
        {"https://rbxcdn.com/x", false},
        {"https://rbxcdn.com.example.com/x", false},
        {"https://evilrbxcdn.com/x", false},
        {"https://128.116.44.10/x", false},
        {"tr.rbxcdn.com/x", false},
        {"", false},
    };
    for (const auto& [url, accepted] : cases) EXPECT_EQ(is_roblox_image_url(url), accepted) << url;
}

}  // namespace
}  // namespace corvyn::roblox
