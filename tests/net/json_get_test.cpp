#include "net/json_get.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fake_web_server.h"

namespace corvyn::net {
namespace {

using testing::FakeWebServer;

// A record of one required id, as the look-ups read theirs.
tl::expected<uint64_t, json::Error> read_id_record(const json::Value& value) {
    uint64_t id = 0;
    const json::Field fields[] = {json::field_into("id", id, json::read_u64, true)};
    if (!value.is_object()) return tl::unexpected(json::invalid_type(value, "struct Answer"));
    if (auto read = json::read_record(value, "Answer", fields); !read) return tl::unexpected(read.error());
    return id;
}

TEST(GetJson, TurnsEveryAnswerIntoTheRecordOrOneFailureText) {
    struct Case {
        std::string path;
        int status;
        std::string body;
        tl::expected<uint64_t, std::string> expected;
    };
    const std::string bad = "unexpected answer from 127.0.0.1: error decoding response body";
    const std::vector<Case> cases = {
        {"/ok", 200, R"({"id":7})", 7},
        {"/extra", 200, R"( {"other":[1,{"x":null}],"id":7}
)", 7},
        {"/limited", 429, R"({"id":7})", tl::unexpected(std::string("127.0.0.1 is limiting requests; try again in a minute"))},
        {"/missing", 404, "", tl::unexpected(std::string("127.0.0.1 answered 404 Not Found"))},
        {"/odd", 599, R"({"id":7})", tl::unexpected(std::string("127.0.0.1 answered 599 <unknown status code>"))},
        {"/moved", 304, "", tl::unexpected(std::string("127.0.0.1 answered 304 Not Modified"))},
        {"/empty", 204, "", tl::unexpected(bad)},
        {"/no-key", 200, R"({"name":"x"})", tl::unexpected(bad)},
        {"/twice", 200, R"({"id":7,"id":7})", tl::unexpected(bad)},
        {"/second-value", 200, R"({"id":7} {"id":8})", tl::unexpected(bad)},
        {"/trailing-text", 200, R"({"id":7}x)", tl::unexpected(bad)},
        {"/negative", 200, R"({"id":-1})", tl::unexpected(bad)},
        {"/fraction", 200, R"({"id":1.5})", tl::unexpected(bad)},
        {"/too-large", 200, R"({"id":18446744073709551616})", tl::unexpected(bad)},
        {"/text", 200, R"({"id":"7"})", tl::unexpected(bad)},
        {"/array", 200, R"([7])", tl::unexpected(bad)},
    };
    FakeWebServer server;
    for (const auto& c : cases)
        server.http().Get(c.path, [c](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            if (!c.body.empty()) res.set_content(c.body, "application/json");
        });
    server.start();
    auto client = make_http_client();
    for (const auto& c : cases)
        EXPECT_EQ(get_json<uint64_t>(*client, server.base_url() + c.path, read_id_record), c.expected)
            << c.path;
    EXPECT_EQ(server.requests(), static_cast<int>(cases.size()));
}

// A loopback port nothing listens on: bound once, then let go.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(GetJson, NamesTheHostWhenNoAnswerCameOrTheBodyBrokeOff) {
    FakeWebServer server;
    server.http().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string((16u << 20) + 1, ' '), "application/json");
    });
    server.start();
    // Sixteen megabytes through a sanitized server on a busy machine can take longer than a
    // request may by default; the limit here only guards against a hang.
    HttpClientConfig config;
    config.request_timeout = std::chrono::seconds(300);
    auto client = make_http_client(config);
    EXPECT_EQ(get_json_value(*client, server.base_url() + "/huge").error(),
              "unexpected answer from 127.0.0.1: request or response body error");

    const std::string url = "http://127.0.0.1:" + std::to_string(free_port()) + "/v1/users/1";
    EXPECT_EQ(get_json_value(*client, url).error(),
              "couldn't reach 127.0.0.1: error sending request for url (" + url + ")");
}

TEST(UrlHostText, GivesTheHostAloneInLowerCase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://Games.ROBLOX.com:8443/v1/games?universeIds=1#x", "games.roblox.com"},
        {"http://127.0.0.1:4321/universes/v1/places/1/universe", "127.0.0.1"},
        {"https://user:secret@apis.rovalra.com/v1/geolocation?ip=1.2.3.4", "apis.rovalra.com"},
        {"https://[::1]:80/x", "[::1]"},
        {"games.roblox.com/v1/games", ""},
        {"/v1/games", ""},
        {"not a url", ""},
        {"", ""},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(url_host_text(url), host) << url;
}

TEST(StatusText, UsesTheStandardReasonPhrase) {
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(308), "308 Permanent Redirect");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace corvyn::net
