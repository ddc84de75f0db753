/*
 * Tests reading and caching the current client version. deserialize_client_version checks the
 * service's JSON, requires a version hash folder name, and stamps the result with the clock's
 * time. fetch_client_version requests /v2/client-version/WindowsPlayer with the default user agent
 * and turns error statuses into failures. get_latest_roblox serves a cached answer for 600 seconds
 * unless asked to refresh, and on a failed check it returns what it already holds, logs once, and
 * keeps the cache unchanged.
 */
#include "roblox/cdn.h"

#include <gtest/gtest.h>

#include "core/logging.h"
#include "net/http_client.h"
#include "support/fake_web_server.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace corvyn::roblox {
namespace {

using namespace std::chrono_literals;
using testing::FakeWebServer;
using testing::ManualClock;

// The extra bootstrapperVersion field is ignored, and clientVersionUpload becomes versionHash in
// the serialized form.
constexpr std::string_view kAnswer =
    R"({"version":"0.650.0.870","clientVersionUpload":"version-0123456789abcdef","bootstrapperVersion":"1.2"})";

TEST(ClientVersion, ReadsTheAnswer) {
    ManualClock clock(util::from_civil({2024, 6, 1, 8, 30, 0, 0}));
    auto latest = deserialize_client_version(kAnswer, clock);
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_EQ(serialize_latest_roblox(*latest),
              R"({"version":"0.650.0.870","versionHash":"version-0123456789abcdef","fetchedAt":"2024-06-01T08:30:00Z"})");
    EXPECT_EQ(serialize_latest_roblox(std::nullopt), "null");
    // "version-" alone is long enough; the version text is not checked here.
    EXPECT_TRUE(deserialize_client_version(R"({"version":"x","clientVersionUpload":"version-"})", clock));
}

// Folder-name failures carry exactly "unexpected version folder name" with nothing after it.
// Malformed, mistyped, incomplete or duplicated JSON fails with the prefix "unexpected response: "
// followed by the parser's reason.
TEST(ClientVersion, RefusesAnswersItCanNotTrust) {
    ManualClock clock;
    struct Case {
        std::string_view body;
        std::string_view error_prefix;
    };
    const Case cases[] = {
        {R"({"version":"0.1.2.3","clientVersionUpload":""})", "unexpected version folder name"},
        {R"({"version":"0.1.2.3","clientVersionUpload":"0123456789abcdef"})", "unexpected version folder name"},
        {R"({"version":"0.1.2.3","clientVersionUpload":"Version-0123456789abcdef"})", "unexpected version folder name"},
        {"<html>busy</html>", "unexpected response: "},
        {R"({"clientVersionUpload":"version-0123456789abcdef"})", "unexpected response: missing field `version`"},
        {R"({"version":650,"clientVersionUpload":"version-0123456789abcdef"})", "unexpected response: invalid type"},
        {R"({"version":"1","version":"2","clientVersionUpload":"version-0"})", "unexpected response: duplicate field"},
    };
    for (const auto& c : cases) {
        auto result = deserialize_client_version(c.body, clock);
        ASSERT_FALSE(result) << c.body;
        EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
        if (c.error_prefix == "unexpected version folder name") {
            EXPECT_EQ(result.error(), c.error_prefix);
        }
    }
}

class ClientVersionService : public ::testing::Test {
protected:
    void SetUp() override {
        core::init_logging(logs_.path(), core::LogLevel::Info);
        // The handler records the User-Agent header and answers with status_ and body_, which
        // tests change between calls.
        server_.http().Get("/v2/client-version/WindowsPlayer",
                           [this](const httplib::Request& req, httplib::Response& res) {
                               user_agent_ = req.get_header_value("User-Agent");
                               res.status = status_;
                               res.set_content(body_, "application/json; charset=utf-8");
                           });
        server_.start();
    }

    ClientVersionFetch fetch() {
        // Wraps the fetch as the callable that get_latest_roblox invokes only when its cached
        // value is stale or a refresh is asked for.
        return [this] { return fetch_client_version(*client_, server_.base_url(), clock_); };
    }

    testing::TempDir logs_;
    FakeWebServer server_;
    std::shared_ptr<net::HttpClient> client_ = net::make_http_client();
    ManualClock clock_{util::from_civil({2024, 6, 1, 8, 0, 0, 0})};
    int status_ = 200;
    std::string body_ = std::string(kAnswer);
    std::string user_agent_;
};

TEST_F(ClientVersionService, FetchesFromTheService) {
    auto latest = fetch_client_version(*client_, server_.base_url(), clock_);
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_EQ(latest->version_hash, "version-0123456789abcdef");
    EXPECT_EQ(latest->fetched_at, clock_.now());
    EXPECT_EQ(user_agent_, net::default_user_agent());
}

// For 404 and 503 the error names the status and contains no "unexpected", which shows the body
// was never parsed. Port 1 on localhost gives a connection failure.
TEST_F(ClientVersionService, ErrorStatusesFailWithoutReadingTheBody) {
    for (int status : {404, 503}) {
        status_ = status;
        auto latest = fetch_client_version(*client_, server_.base_url(), clock_);
        ASSERT_FALSE(latest);
        EXPECT_NE(latest.error().find(std::to_string(status)), std::string::npos) << latest.error();
        EXPECT_EQ(latest.error().find("unexpected"), std::string::npos) << latest.error();
    }
    auto down = fetch_client_version(*client_, "http://127.0.0.1:1", clock_);
    EXPECT_FALSE(down);
}

// At 599.999 seconds the cached answer is still served; at exactly 600 seconds a new request is
// made and stamped with the current time.
TEST_F(ClientVersionService, TenMinutesFreshThenAskedAgain) {
    LatestRobloxCache cache;
    auto first = get_latest_roblox(cache, clock_, false, fetch());
    ASSERT_TRUE(first);
    EXPECT_EQ(server_.requests(), 1);

    clock_.advance(599s + 999ms);
    EXPECT_EQ(get_latest_roblox(cache, clock_, false, fetch()), first);
    EXPECT_EQ(server_.requests(), 1);

    clock_.advance(1ms);  // 600 s
    auto second = get_latest_roblox(cache, clock_, false, fetch());
    EXPECT_EQ(server_.requests(), 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->fetched_at, clock_.now());
    EXPECT_EQ(cache.get(), second);

    clock_.advance(5s);
    get_latest_roblox(cache, clock_, true, fetch());  // refresh asks even when fresh
    EXPECT_EQ(server_.requests(), 3);

    // A value from the future counts as fresh.
    clock_.set(clock_.now() - 1h);
    get_latest_roblox(cache, clock_, false, fetch());
    EXPECT_EQ(server_.requests(), 3);
}

TEST_F(ClientVersionService, AFailedCheckAnswersWhatIsKnownAndLogsOnce) {
    LatestRobloxCache cache;
    status_ = 503;
    // With no cached value and a 503, the result is nullopt and one INFO entry goes to the
    // "commands" area.
    EXPECT_EQ(get_latest_roblox(cache, clock_, false, fetch()), std::nullopt);
    auto logs = core::tail_logs(10);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, "INFO");
    EXPECT_EQ(logs[0].area, "commands");
    EXPECT_TRUE(logs[0].msg.starts_with("Couldn't check Roblox's latest version: ")) << logs[0].msg;

    status_ = 200;
    auto cached = get_latest_roblox(cache, clock_, false, fetch());
    ASSERT_TRUE(cached);
    clock_.advance(1h);
    // "build-1" is not a version hash, so later checks fail and hand back the cached answer
    // unchanged, with or without refresh.
    body_ = R"({"version":"0.651.0.1","clientVersionUpload":"build-1"})";
    EXPECT_EQ(get_latest_roblox(cache, clock_, false, fetch()), cached);
    EXPECT_EQ(get_latest_roblox(cache, clock_, true, fetch()), cached);
    EXPECT_EQ(cache.get(), cached);  // untouched by the refused answers
    EXPECT_TRUE(core::tail_logs(1).at(0).msg.ends_with("unexpected version folder name"));
}

}  // namespace
}  // namespace corvyn::roblox
