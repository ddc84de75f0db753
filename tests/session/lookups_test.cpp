/*
 * Tests the look-ups a launch makes under time limits: turning an FPS cap mode and refresh rate
 * into a value, resolving a place to its universe through a fake universes endpoint, matching
 * per-game profiles by place or universe key, and searching for a server. LookupFixture starts a
 * fake web server, points the launch parts' roblox_apis endpoint at it and counts requests, so
 * tests can prove whether a look-up was made. Deadlines run on a ManualClock: a test waits until a
 * worker sleeps on the clock, then advances it to reach the limit.
 */
#include "session/lookups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "session/launch_run.h"
#include "support/fake_processes.h"
#include "support/fake_web_server.h"
#include "support/launch_fixture.h"
#include "support/launch_parts.h"
#include "support/manual_clock.h"

namespace corvyn::session {
namespace {

using namespace std::chrono_literals;
using testing::LaunchFixture;

// Match display clamps the refresh rate into 15 to 1000 (10 Hz gives 15, 1440 Hz gives 1000) and
// fails without a rate; a fixed cap is checked against the same range and ignores the rate; Roblox
// default gives -1 and unlimited gives 9999.
TEST(FpsCapValue, FollowsTheCapMode) {
    using profiles::FpsCap;
    struct Case {
        FpsCap cap;
        std::optional<uint32_t> hz;
        tl::expected<int32_t, std::string> value;
    };
    const std::string fixed_error = "Choose a limit between 15 and 1000 FPS.";
    const Case cases[] = {
        {FpsCap::roblox_default(), 60, -1},
        {FpsCap::unlimited(), std::nullopt, 9999},
        {FpsCap::match_display(), 240, 240},
        {FpsCap::match_display(), 10, 15},
        {FpsCap::match_display(), 1440, 1000},
        {FpsCap::match_display(), std::nullopt, tl::unexpected(std::string(kNoRefreshRate))},
        {FpsCap::fixed(15), std::nullopt, 15},
        {FpsCap::fixed(1000), std::nullopt, 1000},
        {FpsCap::fixed(14), 60, tl::unexpected(fixed_error)},
        {FpsCap::fixed(1001), 60, tl::unexpected(fixed_error)},
    };
    for (const auto& c : cases) EXPECT_EQ(fps_cap_value(c.cap, c.hz), c.value);
}

// A launch's parts on a manual clock whose web look-ups go to a fake universes service.
struct LookupFixture {
    // The handler answers by the place id captured from the path: 404 gives an HTTP 404, 1 gives a
    // null universe, 777 blocks until released, and any other place gives universe 4242.
    LookupFixture() {
        server.http().Get(R"(/universes/v1/places/(\d+)/universe)",
                          [this](const httplib::Request& request, httplib::Response& response) {
                              ++asked;
                              const std::string place = request.matches[1];
                              if (place == "404") {
                                  response.status = 404;
                                  return;
                              }
                              if (place == "777") {  // answers only when the test lets it
                                  std::unique_lock lock(mutex);
                                  // wait_for returns after 20 s of real time even if never
                                  // released, so a handler cannot block the server for ever.
                                  cv.wait_for(lock, 20s, [this] { return released; });
                              }
                              response.set_content(place == "1" ? R"({"universeId":null})"
                                                                : R"({"universeId":4242})",
                                                   "application/json");
                          });
        server.start();
        parts = std::make_unique<testing::LaunchParts>(clock, std::make_shared<testing::FakeProcesses>(),
                                                       endpoints());
    }
    // The destructor body runs before members are destroyed, so a handler still waiting on place
    // 777 is freed before the server shuts down.
    ~LookupFixture() { release(); }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        cv.notify_all();
    }
    net::Endpoints endpoints() const {
        net::Endpoints e;
        e.roblox_apis = server.base_url();
        return e;
    }

    testing::FakeWebServer server;
    std::atomic<int> asked{0};
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex and read in the wait predicate, so a release that comes before the handler
    // starts waiting is not lost.
    bool released = false;
    // Shared with LaunchParts, so advancing it here moves the launch's own deadlines.
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    std::unique_ptr<testing::LaunchParts> parts;
    LaunchContext context() { return parts->context(); }
};

// A null universe and a failed request both come back as nullopt, and each call makes exactly one
// request, so asked reaches 3.
TEST(UniverseLookup, AnswersWithTheUniverseOrNothing) {
    LookupFixture l;
    EXPECT_EQ(block_on_universe_lookup(l.context(), 1818), std::optional<uint64_t>(4242));
    EXPECT_EQ(block_on_universe_lookup(l.context(), 1), std::nullopt);    // no such place
    EXPECT_EQ(block_on_universe_lookup(l.context(), 404), std::nullopt);  // the service failed
    EXPECT_EQ(l.asked.load(), 3);
}

// Place 777 never answers, so only the clock deadline can end the look-up; 5999 ms must leave it
// pending and one more millisecond must end it with nullopt, placing the limit at exactly six
// seconds.
TEST(UniverseLookup, AnAnswerAfterSixSecondsIsIgnored) {
    LookupFixture l;
    auto lookup = std::async(std::launch::async, [&] { return block_on_universe_lookup(l.context(), 777); });
    // Waits until the look-up sleeps on the clock so the advances below are measured against its
    // deadline.
    ASSERT_TRUE(LaunchFixture::wait_until([&] { return l.clock->sleepers() > 0; }));
    l.clock->advance(5999ms);
    ASSERT_EQ(lookup.wait_for(100ms), std::future_status::timeout);
    l.clock->advance(1ms);
    ASSERT_EQ(lookup.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(lookup.get(), std::nullopt);
}

// block_with_deadline runs op on the runtime and returns its value if it finishes in time; the op
// moves the clock to 1 ms short of six seconds, so its result 7 must still count.
TEST(UniverseLookup, AnAnswerThatComesAtTheLastMomentCounts) {
    auto clock = std::make_shared<testing::ManualClock>();
    core::Runtime runtime(1, 1);
    std::function<int(std::stop_token)> op = [clock](std::stop_token) {
        // The answer arrives a millisecond before the deadline. (Moving the clock past it here
        // would race: the waiter may see the deadline before the answer is stored.)
        clock->advance(5999ms);
        return 7;
    };
    EXPECT_EQ(block_with_deadline<int>(runtime, *clock, 6s, op), std::optional<int>(7));
}

// Place keys are matched without any request; a universe key causes one look-up, whose answer is
// then kept in the context's universe_cache.
TEST(FindGameProfile, LooksTheUniverseUpOnlyWhenAGameIsKeyedByUniverse) {
    LookupFixture l;
    const LaunchContext launch = l.context();
    EXPECT_EQ(find_game_profile(launch, {}, 1818), std::nullopt);
    EXPECT_EQ(find_game_profile(launch, {{"place:1818", "potato"}}, 1818), std::optional<std::string>("potato"));
    EXPECT_EQ(l.asked.load(), 0);

    const std::map<std::string, std::string> keyed = {{"place:1818", "potato"}, {"universe:4242", "quality"}};
    // With both keys present the universe key wins over the place key.
    EXPECT_EQ(find_game_profile(launch, keyed, 1818), std::optional<std::string>("quality"));
    EXPECT_EQ(l.asked.load(), 1);
    // The universe is kept: the next launch asks no one.
    EXPECT_EQ(find_game_profile(launch, keyed, 1818), std::optional<std::string>("quality"));
    EXPECT_EQ(l.asked.load(), 1);
    EXPECT_EQ(launch.universe_cache.find(1818), std::optional<uint64_t>(4242));
    // No universe known: the place key, silently.
    EXPECT_EQ(find_game_profile(launch, {{"universe:9", "quality"}, {"place:404", "potato"}}, 404),
              std::optional<std::string>("potato"));
}

// After 25 s on the clock the search returns kServerSearchTooLong, and the operation that was
// running is told it was abandoned.
TEST(ServerSearch, GivesUpAfterTwentyFiveSeconds) {
    LookupFixture l;
    auto& servers = l.parts->neighbours;
    auto search = std::async(std::launch::async, [&] {
        return block_on_server_search(l.context(), 1818, config::ServerPickMode::LowestPing, "us-east");
    });
    // The search is under way (an operation abandoned before it began never runs at all).
    ASSERT_TRUE(LaunchFixture::wait_until(
        [&] { return l.clock->sleepers() > 0 && servers->server_searches.load() > 0; }));
    l.clock->advance(25s);
    ASSERT_EQ(search.wait_for(30s), std::future_status::ready);
    auto result = search.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kServerSearchTooLong);
    // Abandonment can be set after the result comes back, so it is waited for rather than read
    // once.
    EXPECT_TRUE(LaunchFixture::wait_until([&] { return servers->search_abandoned.load(); }));
}

// A full LaunchFixture on the same clock and endpoints uses the program's own search; with no
// server locations and no saved city list, the error says why no server was found.
TEST(ServerSearch, TheProgramsOwnSearchReportsWhyItFoundNoServer) {
    LookupFixture l;
    LaunchFixture f(LaunchFixture::Options{l.clock, std::make_shared<testing::FakeProcesses>(), l.endpoints()});
    // The server-location service knows nothing here and no city list was ever saved.
    auto pick = block_on_server_search(f.launch_context(), 1818, config::ServerPickMode::Region, "eu-west");
    ASSERT_FALSE(pick);
    EXPECT_EQ(pick.error(), "RoValra's list of Roblox server cities can't be reached right now");
}

// Known region ids map to a display name, city: ids give the city name, and any other text comes
// back unchanged.
TEST(ServerRegionLabel, RegionsCitiesAndOtherTexts) {
    EXPECT_EQ(server_region_label("eu-east"), "Europe East & Middle East");
    EXPECT_EQ(server_region_label("city:US:Ashburn"), "Ashburn");
    EXPECT_EQ(server_region_label("Mars"), "Mars");
}

}  // namespace
}  // namespace corvyn::session
