/*
 * Tests how the build list is assembled. A commit-list JSON answer is read into candidates;
 * pick_candidates keeps the highest build of each release, newest release first, and at most eight
 * of them. build_rows then turns verified builds into numbered rows below a base version. The
 * fixture points every source (commit API, raw files, setup CDN, client-version service) at one
 * fake server, with a manual clock and in-memory caches, so builds_list runs end to end. Those
 * tests cover which commits survive confirmation, how the current version joins the list, the
 * cache lifetime and its renewal on use, and partial answers when the commit list fails.
 */
#include "roblox/build_list.h"

#include <gtest/gtest.h>

#include "core/logging.h"
#include "net/http_client.h"
#include "roblox/builds.h"
#include "roblox/cdn.h"
#include "roblox/detect.h"
#include "support/fake_build_web.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace corvyn::roblox {
namespace {

using namespace std::chrono_literals;
using testing::FakeCommit;

RobloxVersion v(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return RobloxVersion{{a, b, c, d}}; }

// Pads n's digits with zeros to sixteen characters after "version-", so hash_of(9) gives
// "version-0000000000000009", the hash the JSON expectation below spells out; n must have at most
// sixteen digits.
std::string hash_of(int n) {
    std::string digits = std::to_string(n);
    return "version-" + std::string(16 - digits.size(), '0') + digits;
}

// Shapes a commit message the way the candidate reader matches it, with the version right after
// the player marker.
std::string message(const std::string& version) { return "Update WindowsPlayer \xE2\x86\x92 " + version + " (deploy)"; }

// A commit whose file and manifest confirm it.
FakeCommit good(const std::string& sha, const std::string& version, int n, const std::string& date = "2024-05-01T10:00:00Z") {
    // The fields are sha, message, date, the version written in the commit's file, and the build
    // hash; message and file name the same version, so the commit is confirmed once hash_of(n) is
    // published on the fake CDN.
    return {sha, message(version), date, version, hash_of(n)};
}

// Only aa01, aa03 and AA04 survive reading: the empty sha, "xyz", the "->" message and the version
// part too large for uint32 are dropped, and the extra field on aa03 is ignored. Any other
// survivor would add a second release to the pick.
TEST(BuildListCandidates, CommitsBecomeOneCandidatePerReleaseNewestFirst) {
    auto list = read_commit_candidates(R"([
        {"sha":"aa01","commit":{"author":{"date":"2024-05-01T10:00:00+02:00"},"message":"WindowsPlayer → 0.640.0.5 and WindowsPlayer → 0.699.0.1"}},
        {"sha":"","commit":{"author":{"date":"2024-05-01T10:00:00Z"},"message":"WindowsPlayer → 0.641.0.1"}},
        {"sha":"xyz","commit":{"author":{"date":"2024-05-01T10:00:00Z"},"message":"WindowsPlayer → 0.642.0.1"}},
        {"sha":"aa02","commit":{"author":{"date":"2024-05-01T10:00:00Z"},"message":"WindowsPlayer -> 0.643.0.1"}},
        {"sha":"aa03","commit":{"author":{"date":"2024-05-01T10:00:00Z"},"message":"WindowsPlayer → 0.640.0.9"},"extra":1},
        {"sha":"AA04","commit":{"author":{"date":"2024-05-02T10:00:00Z"},"message":"WindowsPlayer → 0.640.0.9"}},
        {"sha":"aa05","commit":{"author":{"date":"2024-05-01T10:00:00Z"},"message":"WindowsPlayer → 0.99999999999.0.1"}}
    ])");
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(list->at(0).version, v(0, 640, 0, 5));  // the first match of the message
    // The +02:00 offset is folded into UTC, so 10:00 local becomes 08:00.
    EXPECT_EQ(list->at(0).date, util::from_civil({2024, 5, 1, 8, 0, 0, 0}));
    // All three candidates are release 640. Build 9 beats build 5, and among aa03 and AA04, which
    // are equal, the one received first is kept.
    auto picked = pick_candidates(*list);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].sha, "aa03");  // the higher build of release 640, first received among equals

    std::vector<BuildCandidate> many;
    // Twelve releases from 600 to 611 exceed the cap, so the pick keeps the eight newest, 611 down
    // to 604.
    for (uint32_t release = 600; release < 612; ++release) many.push_back({"ab", v(0, release, 0, 1), {}});
    auto eight = pick_candidates(many);
    ASSERT_EQ(eight.size(), 8u);
    EXPECT_EQ(eight.front().version, v(0, 611, 0, 1));
    EXPECT_EQ(eight.back().version, v(0, 604, 0, 1));
}

// Each body must fail as a whole, and its error must begin with "unexpected answer: " followed by
// the parser's own reason.
TEST(BuildListCandidates, ABadRecordFailsTheWholeList) {
    struct Case {
        std::string body;
        std::string starts;
    };
    const Case cases[] = {
        {R"({"sha":"a"})", "unexpected answer: "},
        {R"([{"sha":"a","commit":{"author":{"date":"yesterday"},"message":"m"}}])",
         "unexpected answer: invalid value"},
        {R"([{"sha":"a","sha":"b","commit":{"author":{"date":"2024-05-01T10:00:00Z"},"message":"m"}}])",
         "unexpected answer: duplicate field `sha`"},
        {R"([{"sha":"a","commit":{"message":"m"}}])", "unexpected answer: missing field `author`"},
        {"not json", "unexpected answer: "},
    };
    for (const auto& c : cases) {
        auto list = read_commit_candidates(c.body);
        ASSERT_FALSE(list) << c.body;
        EXPECT_TRUE(list.error().starts_with(c.starts)) << list.error();
    }
    auto dated = read_commit_candidates(R"([{"sha":"a","commit":{"author":{"date":"yesterday"},"message":"m"}}])");
    EXPECT_NE(dated.error().find("an RFC 3339 formatted date and time string"), std::string::npos) << dated.error();
}

TEST(BuildListRows, BelowTheBaseOnePerReleaseAtMostFiveAndTooOld) {
    std::vector<VerifiedBuild> builds;
    int n = 0;
    for (uint32_t release : {650u, 649u, 647u, 646u, 645u, 644u, 643u, 642u})
        builds.push_back({hash_of(++n), v(0, release, 0, 10), util::SysTime{}});
    builds.push_back({hash_of(++n), v(0, 646, 0, 12), std::nullopt});  // a higher build of 646

    auto rows = build_rows(builds, v(0, 650, 0, 1), v(0, 646, 0, 12));
    ASSERT_EQ(rows.size(), 5u);
    const std::vector<std::string> versions = {"0.649.0.10", "0.647.0.10", "0.646.0.12", "0.645.0.10", "0.644.0.10"};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].version, versions[i]);
        EXPECT_EQ(rows[i].versions_back, i + 1);
        EXPECT_EQ(rows[i].too_old, i >= 2) << rows[i].version;
    }
    // The build 12 entry has no release date, and its row reports that as false.
    EXPECT_FALSE(rows[2].released);
    // No base: rows from every release.
    EXPECT_EQ(build_rows(builds, std::nullopt, std::nullopt).front().version, "0.650.0.10");
}

// One fake server answers every source URL. FakeBuildWeb serves commits, commit files, manifests
// and the current version on it, and counts requests per path.
class BuildListTest : public ::testing::Test {
protected:
    void SetUp() override {
        core::init_logging(logs_.path(), core::LogLevel::Info);
        web_.start();
        client_ = net::make_http_client();
        sources_.client = client_.get();
        // All four source bases share the fake server's URL, so a single request counter sees
        // every fetch.
        sources_.code_host_api = sources_.code_host_raw = sources_.setup_cdn = sources_.client_settings = web_.base_url();
        sources_.repository = "someone/tracker";
        sources_.clock = &clock_;
        sources_.cache = &cache_;
        sources_.detection = &detection_;
        sources_.latest = &latest_;
        sources_.cache_dir = dir_.path();
    }

    // Builds whose manifests exist on the CDN.
    void publish(std::initializer_list<int> numbers) {
        // Each published number gets a manifest answered with status 200 under hash_of(n); commits
        // whose hash has no manifest fail confirmation.
        for (int n : numbers) cdn_.add_build({hash_of(n), {}, 200});
    }
    // Counts commit-list requests, which tells a cache hit apart from a refetch.
    int commit_lists() const { return web_.requests_ending_with("/commits"); }

    std::vector<std::string> row_versions(const BuildList& list) {
        std::vector<std::string> out;
        for (const auto& row : list.builds) out.push_back(row.version);
        return out;
    }

    // Scans the last hundred log entries for an exact message match.
    bool logged(const std::string& line) const {
        for (const auto& e : core::tail_logs(100))
            if (e.msg == line) return true;
        return false;
    }

    testing::TempDir logs_, dir_;
    testing::FakeWebServer web_;
    testing::FakeBuildWeb cdn_{web_};
    std::shared_ptr<net::HttpClient> client_;
    testing::ManualClock clock_;
    BuildsListCache cache_;
    DetectionHolder detection_;
    LatestRobloxCache latest_;
    BuildsListSources sources_;
};

TEST_F(BuildListTest, ConfirmedReleasesBelowTheBaseWithTheCurrentVersionAdded) {
    cdn_.set_commits({
        good("a1", "0.650.0.5", 1),
        good("a2", "0.649.0.7", 2, "2024-04-20T00:00:00Z"),
        {"a3", message("0.648.0.1"), "2024-04-10T00:00:00Z", "0.648.0.2", hash_of(3)},  // file names another build
        good("a4", "0.647.0.1", 4),                                                        // manifest gone
        good("a5", "0.646.0.1", 5),
        {"a6", message("0.645.0.1"), "2024-04-01T00:00:00Z", "0.645.0.1", "version-NOTAHASH00000000"},
    });
    publish({1, 2, 3, 5, 6});
    cdn_.set_current("0.651.0.9", hash_of(9));
    testing::write_text(refused_versions_path(dir_.path()), "0.649.0.7");

    // No install and nothing cached: no base, every release listed, the current one too.
    auto list = builds_list(sources_, false);
    EXPECT_EQ(row_versions(list), (std::vector<std::string>{"0.651.0.9", "0.650.0.5", "0.649.0.7", "0.646.0.1"}));
    EXPECT_FALSE(list.base);
    EXPECT_FALSE(list.partial);
    EXPECT_FALSE(list.builds[0].released);
    EXPECT_EQ(list.builds[2].released, util::from_civil({2024, 4, 20, 0, 0, 0, 0}));
    EXPECT_EQ(list.builds[1].too_old, false);
    EXPECT_EQ(list.builds[2].too_old, true);
    EXPECT_EQ(list.builds[3].too_old, true);
    const std::string json = serialize_build_list(list);
    EXPECT_TRUE(json.starts_with(
        R"({"builds":[{"version":"0.651.0.9","hash":"version-0000000000000009","released":null,"versionsBack":1,"tooOld":false},)"))
        << json;
    // Commits built without an explicit date keep good's default, which shows up as the last row's
    // release time.
    EXPECT_TRUE(json.ends_with(R"("released":"2024-05-01T10:00:00Z","versionsBack":4,"tooOld":true}],"base":null,"partial":false})"))
        << json;

    // A detected install gives the base; its own release is left out.
    RobloxInstall install;
    install.source = InstallSource::Official;
    install.version = "0.650.0.5";
    RobloxInstall custom = install;
    custom.source = InstallSource::Custom;
    custom.version = "0.700.0.1";
    detection_.set(Detection{{custom, install}, std::nullopt, std::nullopt, false, std::nullopt});
    list = builds_list(sources_, false);
    EXPECT_EQ(list.base, "0.650.0.5");
    EXPECT_EQ(row_versions(list), (std::vector<std::string>{"0.649.0.7", "0.646.0.1"}));
    EXPECT_EQ(commit_lists(), 1);  // the second call used the cache
}

// An entry 1799 seconds old is still used, and each use restarts its age, so two 1799-second gaps
// cost no fetch. A full 1800-second gap triggers a refetch, and refresh=true always fetches.
TEST_F(BuildListTest, TheCacheLivesFor1799SecondsAndEachUseRenewsIt) {
    cdn_.set_commits({good("a1", "0.650.0.5", 1)});
    publish({1});
    builds_list(sources_, false);
    EXPECT_EQ(commit_lists(), 1);
    clock_.advance(1799s);
    builds_list(sources_, false);  // used, and renewed
    EXPECT_EQ(commit_lists(), 1);
    clock_.advance(1799s);
    builds_list(sources_, false);
    EXPECT_EQ(commit_lists(), 1);
    clock_.advance(1800s);
    builds_list(sources_, false);
    EXPECT_EQ(commit_lists(), 2);
    builds_list(sources_, true);
    EXPECT_EQ(commit_lists(), 3);
}

TEST_F(BuildListTest, ARateLimitGivesAPartialListAndKeepsTheOldEntry) {
    cdn_.set_commits({good("a1", "0.650.0.5", 1)});
    publish({1});
    builds_list(sources_, false);
    auto stored = cache_.get();
    ASSERT_TRUE(stored);

    // A 403 on the commit list leaves only the current-version row, flags the list as partial and
    // leaves the stored cache entry as it was.
    cdn_.set_commit_list_status(403);
    cdn_.set_current("0.651.0.9", hash_of(9));
    auto list = builds_list(sources_, true);
    EXPECT_TRUE(list.partial);
    EXPECT_EQ(row_versions(list), (std::vector<std::string>{"0.651.0.9"}));
    EXPECT_TRUE(logged("Couldn't read the list of older Roblox versions: GitHub answered 403 Forbidden"));
    EXPECT_EQ(cache_.get(), stored);

    // Nothing confirmed at all: partial, and the current version's failure is logged.
    cdn_.set_current(std::nullopt);
    list = builds_list(sources_, true);
    EXPECT_TRUE(list.partial);
    EXPECT_TRUE(list.builds.empty());
    EXPECT_TRUE(logged("Couldn't read Roblox's current version: HTTP status 503 for url (" + web_.base_url() +
                       "/v2/client-version/WindowsPlayer)"));
}

// When the current version matches a confirmed build, it merges into that row instead of adding a
// second one. The commit's hash and release date are kept even when the service names another
// hash.
TEST_F(BuildListTest, TheCurrentVersionWithAConfirmedHashGivesOneRow) {
    cdn_.set_commits({good("a1", "0.650.0.5", 1)});
    publish({1});
    cdn_.set_current("0.650.0.5", hash_of(1));
    auto list = builds_list(sources_, false);
    ASSERT_EQ(list.builds.size(), 1u);
    EXPECT_TRUE(list.builds[0].released);
    // The same version under another hash: the confirmed row wins.
    cdn_.set_current("0.650.0.5", hash_of(7));
    list = builds_list(sources_, false);
    ASSERT_EQ(list.builds.size(), 1u);
    EXPECT_EQ(list.builds[0].hash, hash_of(1));
}

}  // namespace
}  // namespace corvyn::roblox
