/*
 * Exercises the fetch and caching of Roblox's published flag values through a real corvyn-testhost
 * process. A SettingsService answers every client-settings request with one fixed status and body,
 * and a PublishedHost runs the host against it and wraps the flags_published, bootstrap and
 * logs_tail commands as compact JSON or lists of matching log messages. Each test checks the reply
 * against the service's request count, the cache file under the temp folder and the failure line
 * in the log. The cases cover a first fetch and a refresh, seeded caches of different ages facing
 * failing or silent services, and damaged cache files.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "flags/published.h"
#include "support/fake_web_server.h"
#include "support/closed_port.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"
#include "util/json.h"
#include "util/json_writer.h"
#include "util/time.h"

namespace corvyn {
namespace {

using namespace std::chrono_literals;

// Routes on the fake server carry the service's host name as their first path segment.
constexpr std::string_view kPath = "/clientsettings.roblox.com/v2/settings/application/PCDesktopClient";
// Prefix of the log line written when a fetch fails. The tests compare only the text that follows
// it.
constexpr std::string_view kFailurePrefix = "Couldn't fetch Roblox's published flag values: ";

// Roblox's settings: three catalog flags with flag text, one without (null) and a known-ignored
// flag that the catalog doesn't offer.
constexpr std::string_view kSettings = R"({"applicationSettings":{
    "FFlagHandleAltEnterFullscreenManually": true,
    "DFIntCSGLevelOfDetailSwitchingDistance": 1.5,
    "DFIntTextureQualityOverride": "2",
    "DFIntDebugFRMQualityLevelOverride": null,
    "DFIntTaskSchedulerTargetFps": 60
}})";
// Only the three catalog flags with a non-null value remain, each as text: true becomes "True",
// 1.5 becomes "1.5" and "2" is kept. The null flag and the ignored flag are absent.
constexpr std::string_view kValues =
    R"({"DFIntCSGLevelOfDetailSwitchingDistance":"1.5","DFIntTextureQualityOverride":"2","FFlagHandleAltEnterFullscreenManually":"True"})";

// The tests expect the host's cache folder at this place under the temp folder, and use
// flags::published_path to name the file inside it.
std::filesystem::path published_file(const testing::TempDir& dir) {
    return flags::published_path(dir / "local/tovel.qem.corvyn/cache");
}

// A client-settings service answering every request with one status and body.
class SettingsService {
public:
    SettingsService(int status, std::string body) {
        // status and body are captured by value, so the handler keeps its own copies after the
        // constructor returns.
        web.http().Get(std::string(kPath), [status, body](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        });
        web.start();
    }
    testing::FakeWebServer web;
};

using testing::ClosedPort;

class PublishedHost : public testing::TestHostProcess {
public:
    // Only the web base URL is set for these tests. The temp folder given as dir holds the host's
    // cache.
    PublishedHost(const testing::TempDir& dir, const std::string& web)
        : TestHostProcess(corvyn::testing::testhost_program(), dir, {{"CORVYN_TESTHOST_WEB", web}}) {}

    // The reply of flags_published as compact JSON.
    std::string published(bool refresh) const {
        auto answer = invoke("flags_published", refresh ? R"({"refresh":true})" : R"({"refresh":false})");
        const json::Value* ok = answer.find("ok");
        // An error answer fails the test and returns "", so any comparison made with the result
        // fails as well.
        if (!ok) {
            ADD_FAILURE() << json::write_compact(answer);
            return {};
        }
        return json::write_compact(*ok);
    }
    std::string bootstrap_published() const {
        auto answer = invoke("bootstrap");
        const json::Value* ok = answer.find("ok");
        // bootstrap must carry a published member. Its value may be null, which compacts to
        // "null".
        if (!ok || !ok->find("published")) {
            ADD_FAILURE() << json::write_compact(answer);
            return {};
        }
        return json::write_compact(*ok->find("published"));
    }
    // The messages of the log's info lines in the commands area that begin with `prefix`.
    std::vector<std::string> log_lines(std::string_view prefix) const {
        std::vector<std::string> out;
        auto answer = invoke("logs_tail", R"({"limit":400})");
        const json::Value* ok = answer.find("ok");
        if (!ok) return out;
        for (const auto& entry : ok->items) {
            // Every log entry is expected to carry msg, level and area.
            const std::string& msg = entry.find("msg")->text;
            if (msg.starts_with(prefix)) {
                // A matching line with the wrong level or area is recorded as a failure but is
                // still returned.
                EXPECT_EQ(entry.find("level")->text, "INFO") << msg;
                EXPECT_EQ(entry.find("area")->text, "commands") << msg;
                out.push_back(msg);
            }
        }
        return out;
    }
};

// Builds a cache object with one flag and a fetchedAt time, for seeding the file before the host
// starts.
std::string values_at(util::SysTime fetched) {
    return R"({"values":{"FFlagDebugSkyGray":"False"},"fetchedAt":")" + util::format_rfc3339(fetched) + "\"}";
}

TEST(PublishedThroughTheHost, TheFirstFetchIsKeptInMemoryAndInTheFile) {
    SettingsService service(200, std::string(kSettings));
    testing::TempDir dir;
    PublishedHost host(dir, service.web.base_url());
    // Before any fetch and without a file, bootstrap reports published as null.
    EXPECT_EQ(host.bootstrap_published(), "null");

    const std::string first = host.published(false);
    EXPECT_EQ(service.web.requests(), 1);
    const std::string prefix = std::string(R"({"values":)") + std::string(kValues) + R"(,"fetchedAt":")";
    ASSERT_TRUE(first.starts_with(prefix)) << first;
    ASSERT_TRUE(first.ends_with("Z\"}")) << first;
    // The reply ends with the closing quote and brace after the time, so dropping the prefix and
    // the last 2 characters leaves only the time. For example `..."fetchedAt":"T"}` leaves T.
    auto fetched = util::parse_rfc3339(first.substr(prefix.size(), first.size() - prefix.size() - 2));
    ASSERT_TRUE(fetched) << first;
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *fetched), std::chrono::minutes(1));

    // The file holds the same object, pretty, with no line end after it.
    EXPECT_EQ(testing::read_text(published_file(dir)), json::write_pretty(*json::parse(first)));
    EXPECT_EQ(host.bootstrap_published(), first);

    // A second call without refresh is answered from memory, and the request count stays at 1.
    EXPECT_EQ(host.published(false), first);
    EXPECT_EQ(service.web.requests(), 1);
    const std::string refreshed = host.published(true);
    EXPECT_EQ(service.web.requests(), 2);
    EXPECT_TRUE(refreshed.starts_with(prefix)) << refreshed;
    EXPECT_TRUE(host.log_lines(kFailurePrefix).empty());
}

TEST(PublishedThroughTheHost, SeededFilesAndFailedFetches) {
    // Builds now as a SysTime of nanoseconds since the epoch, so that the seeded fetchedAt values
    // can be computed from it.
    const auto now = util::SysTime(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch()));
    // In the cases below an hour-old cache makes no request, while a two-day-old one makes a
    // request, so the host refetches somewhere between those ages.
    const std::string hour_old = values_at(now - 1h);
    const std::string two_days_old = values_at(now - 48h);

    struct Case {
        std::string name;
        std::optional<std::string> seeded;  // published.json before the start
        std::optional<int> status;          // none: nothing listens
        std::string body;
        std::string reply;             // the expected reply
        int requests;                  // requests the call makes
        std::string failure;           // the text after the log line's prefix, or "" for none
    };
    // When a fetch fails and an older cache exists, the reply is that cache. When there is no
    // cache, the reply is null.
    const std::vector<Case> cases = {
        {"an hour old", hour_old, 200, std::string(kSettings), hour_old, 0, ""},
        {"two days old and a 503", two_days_old, 503, "busy", two_days_old, 1, "HTTP status 503"},
        {"service down, no cache", std::nullopt, std::nullopt, "", "null", 0, ""},
        {"no applicationSettings, old cache", two_days_old, 200, R"({"settings":{}})", two_days_old, 1,
         "unexpected response: missing field `applicationSettings`"},
        {"applicationSettings an array", std::nullopt, 200, R"({"applicationSettings":[]})", "null", 1,
         "unexpected response: invalid type: sequence"},
        {"text after the object", std::nullopt, 200, R"({"applicationSettings":{}} x)", "null", 1,
         "unexpected response: "},
    };
    // A loopback port with nothing listening, shared by the cases that have no status.
    const ClosedPort silent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty for cases without a status, so nothing is listening for those.
        std::optional<SettingsService> service;
        std::string base;
        if (c.status) {
            service.emplace(*c.status, c.body);
            base = service->web.base_url();
        } else {
            base = "http://127.0.0.1:" + std::to_string(silent.port());
        }
        testing::TempDir dir;
        if (c.seeded)
            testing::write_text(published_file(dir),
                                json::write_pretty(*json::parse(*c.seeded)));
        // Read back after seeding, so that the check below compares the file with exactly what was
        // there before the start.
        const std::optional<std::string> file_before =
            c.seeded ? std::optional(testing::read_text(published_file(dir))) : std::nullopt;

        // A new host and a new temp folder for each case, so no cache carries over between them.
        PublishedHost host(dir, base);
        EXPECT_EQ(host.published(false), c.reply);
        if (service) {
            EXPECT_EQ(service->web.requests(), c.requests);
        }
        auto lines = host.log_lines(kFailurePrefix);
        // A failure line is expected when a request was made or when nothing listens. The
        // service-down case makes no counted request but still logs one line.
        const bool fails = c.requests > 0 || !c.status;
        ASSERT_EQ(lines.size(), fails ? 1u : 0u);
        if (fails) {
            // Only the start of the failure text is fixed. The last case checks only the generic
            // "unexpected response: " part.
            EXPECT_TRUE(lines[0].substr(kFailurePrefix.size()).starts_with(c.failure)) << lines[0];
        }
        // A failure leaves the file as it was (or absent).
        if (file_before) {
            EXPECT_EQ(testing::read_text(published_file(dir)), *file_before);
        } else {
            EXPECT_FALSE(std::filesystem::exists(published_file(dir)));
        }
    }
}

TEST(PublishedThroughTheHost, ADamagedFileIsIgnoredSilentlyAndRewrittenByTheNextFetch) {
    SettingsService service(200, std::string(kSettings));
    // The three files are an object without fetchedAt, truncated JSON and an array.
    for (std::string_view damaged : {R"({"values":{"FFlagDebugSkyGray":"True"}})", "{\"values\": {", "[]"}) {
        SCOPED_TRACE(damaged);
        testing::TempDir dir;
        testing::write_text(published_file(dir), damaged);
        PublishedHost host(dir, service.web.base_url());
        // A damaged file is treated as if there were no cache.
        EXPECT_EQ(host.bootstrap_published(), "null");
        auto answer = host.invoke("logs_tail", R"({"limit":400})");
        for (const auto& entry : answer.find("ok")->items) {
            // No log message mentions "published" at all, so the damaged file is passed over
            // without a word.
            EXPECT_EQ(entry.find("msg")->text.find("published"), std::string::npos) << entry.find("msg")->text;
        }

        const std::string fetched = host.published(false);
        EXPECT_TRUE(fetched.starts_with(std::string(R"({"values":)") + std::string(kValues))) << fetched;
        // The fetch rewrites the damaged file with the newly fetched object.
        EXPECT_EQ(testing::read_text(published_file(dir)), json::write_pretty(*json::parse(fetched)));
    }
}

}  // namespace
}  // namespace corvyn
