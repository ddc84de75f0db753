#include "net/http_client.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "net/endpoints.h"
#include "support/fake_web_server.h"

namespace corvyn::net {
namespace {

using testing::FakeWebServer;

TEST(HttpClient, SendsUserAgentAndGivesBackAnyStatus) {
    FakeWebServer server;
    server.http().Get("/v2/x", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("User-Agent"), "text/plain");
    });
    server.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("nope", "text/plain");
    });
    server.start();
    auto client = make_http_client();
    auto ok = client->get(server.base_url() + "/v2/x");
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "Corvyn/0.3.8 (+https://corvyn.app)");
    EXPECT_EQ(ok->header("Content-Type"), "text/plain");
    auto missing = client->get(server.base_url() + "/missing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "nope");
}

TEST(HttpClient, CapsBodiesAndHonoursTimeLimits) {
    FakeWebServer server;
    server.http().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(5000, 'x'), "text/plain");
    });
    // The slow answer comes only after the client has given up on it, however busy the machine.
    std::promise<void> given_up;
    std::shared_future<void> late = given_up.get_future().share();
    server.http().Get("/slow", [late](const httplib::Request&, httplib::Response& res) {
        late.wait_for(std::chrono::seconds(60));  // hang guard
        res.set_content("late", "text/plain");
    });
    server.start();
    auto client = make_http_client();
    HttpRequest big;
    big.url = server.base_url() + "/big";
    big.max_body_bytes = 1000;
    auto too_large = client->send(big);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().kind, HttpError::Kind::TooLarge);

    HttpRequest slow;
    slow.url = server.base_url() + "/slow";
    slow.timeout = std::chrono::milliseconds(200);
    auto timed_out = client->send(slow);
    given_up.set_value();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, HttpError::Kind::Timeout);
}

TEST(HttpClient, RefusesOtherSchemesAndStopsOnRequest) {
    auto client = make_http_client();
    auto file = client->get("file:///etc/passwd");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, HttpError::Kind::InvalidUrl);
    std::stop_source stop;
    stop.request_stop();
    auto cancelled = client->get("http://127.0.0.1:9/", stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, HttpError::Kind::Cancelled);
}

TEST(HttpClient, AnHttpsRequestIsNeverRedirectedToPlainHttp) {
    struct Case {
        std::string_view url;
        std::string_view protocols;
    };
    const Case cases[] = {
        {"https://clientsettings.roblox.com/v2/x", "https"},
        {"HTTPS://setup.rbxcdn.com/", "https"},
        {"http://127.0.0.1:8080/", "http,https"},
        {"httpsx", "http,https"},
    };
    for (const auto& c : cases) EXPECT_EQ(redirect_protocols(c.url), c.protocols) << c.url;
}

TEST(HttpClient, FollowsAPlainHttpRedirectToAnotherServer) {
    FakeWebServer target;
    target.http().Get("/landed", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("second server", "text/plain");
    });
    target.start();
    FakeWebServer first;
    first.http().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(target.base_url() + "/landed");
    });
    first.start();
    auto client = make_http_client();
    auto moved = client->get(first.base_url() + "/moved");
    ASSERT_TRUE(moved) << moved.error().text;
    EXPECT_EQ(moved->status, 200);
    EXPECT_EQ(moved->body, "second server");
}

TEST(Endpoints, RerouteMovesTheHostIntoThePath) {
    Endpoints real;
    Endpoints local = real.rerouted_to("http://127.0.0.1:8080/");
    EXPECT_EQ(local.client_settings, "http://127.0.0.1:8080/clientsettings.roblox.com");
    EXPECT_EQ(reroute_url("https://clientsettings.example/v2/x", "http://127.0.0.1:8080"),
              "http://127.0.0.1:8080/clientsettings.example/v2/x");
    EXPECT_EQ(real.client_settings, "https://clientsettings.roblox.com");
}

TEST(Endpoints, ReroutingAgainMovesUnderTheNewBase) {
    Endpoints once = Endpoints{}.rerouted_to("http://127.0.0.1:9");
    EXPECT_EQ(once.rerouted_base, "http://127.0.0.1:9");
    Endpoints twice = once.rerouted_to("http://127.0.0.1:8080");
    EXPECT_EQ(twice.client_settings, "http://127.0.0.1:8080/clientsettings.roblox.com");
    EXPECT_EQ(twice.update_feed, "http://127.0.0.1:8080/corvyn.app");
    EXPECT_EQ(twice.rerouted_base, "http://127.0.0.1:8080");
}

}  // namespace
}  // namespace corvyn::net
