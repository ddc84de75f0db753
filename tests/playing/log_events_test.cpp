/*
 * Tests how joins, leaves and join details from the game log turn into history visits, saved
 * files, events and player look-ups, and how a joined game's place, universe and server location
 * are resolved. Each test runs against a loopback web server. The server counts every request on
 * each route and can keep the users and places answers waiting on a condition variable until the
 * test releases them. Tests feed hand-built LogEvents through handle_log_event, or call
 * resolve_joined_game, lookup_roblox_account and sync_visit_details directly. They then check the
 * PlayState, the events the fixture recorded, the recent log entries and the history.json file.
 */
#include "playing/log_events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/logging.h"
#include "playing/account.h"
#include "playing/history_store.h"
#include "playing/resolve.h"
#include "support/fake_web_server.h"
#include "support/play_fixture.h"

namespace corvyn::playing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using roblox::LogEvent;
using roblox::LogEventKind;
using testing::PlayFixture;

// Polls every 5 ms for up to 6000 rounds, then checks once more, so a condition that turns true
// during the last sleep still counts as settled.
bool settles(const std::function<bool()>& done) {
    for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(5ms);  // up to 30 s
    return done();
}

// Looks only at the last 400 log entries and needs an exact message in the "playing" area, so an
// entry that has scrolled out of that window reads as never logged.
bool logged(std::string_view msg) {
    for (const auto& entry : core::tail_logs(400))
        if (entry.area == "playing" && entry.msg == msg) return true;
    return false;
}

// Roblox's APIs on a loopback server; the users API can be held until the test lets it answer.
struct Events : ::testing::Test {
    Events() {
        // Logging is set up at Info level so that the playing messages checked by logged are kept.
        core::init_logging(f.dir / "logs", core::LogLevel::Info);
        // Echoes the id captured by the route pattern, so /v1/users/77 answers name "user77" and
        // displayName "User 77". The counter goes up before the hold, which lets a test see that a
        // request arrived while its answer is still held.
        web.http().Get(R"(/v1/users/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            ++user_requests;
            wait_while_held(hold_users);
            const std::string id = req.matches[1];
            res.set_content(R"({"id":)" + id + R"(,"name":"user)" + id + R"(","displayName":"User )" + id + "\"}",
                            "application/json");
        });
        web.http().Get(R"(/universes/v1/places/(\d+)/universe)", [this](const httplib::Request& req, httplib::Response& res) {
            ++place_requests;
            wait_while_held(hold_places);
            // Place 404 gets an empty object, which the resolver reports as a place that doesn't
            // exist. Every other place maps to universe 5.
            res.set_content(req.matches[1] == "404" ? "{}" : R"({"universeId":5})", "application/json");
        });
        web.http().Get("/v1/games", [this](const httplib::Request&, httplib::Response& res) {
            ++game_requests;
            // Answers universe 5 whatever the query asks for, which matches the universe the
            // places route gives.
            res.set_content(R"({"data":[{"id":5,"name":"Crossroads","rootPlaceId":1818,"creator":{"name":"Roblox"}}]})",
                            "application/json");
        });
        // Icon look-ups always fail with 500, and the tests still expect the game's name to come
        // through.
        web.http().Get("/v1/games/icons", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        web.http().Get("/v1/geolocation", [this](const httplib::Request&, httplib::Response& res) {
            ++location_requests;
            res.set_content(R"({"location":{"city":"Ashburn","region":"Virginia","country_name":"United States","country_code":"US"}})",
                            "application/json");
        });
        web.start();
        // All five endpoint bases point at this one server, so only the path tells the routes
        // apart.
        f.endpoints.roblox_apis = f.endpoints.roblox_games = f.endpoints.roblox_thumbnails =
            f.endpoints.roblox_users = f.endpoints.server_location = web.base_url();
    }
    ~Events() override {
        // Holds are lifted before waiting for background work. A look-up blocked in
        // wait_while_held would otherwise keep the runtime join waiting for up to the 20 s
        // timeout.
        release_lookups();
        f.runtime.join();
    }
    // A held answer waits until the test lets the look-ups go.
    void wait_while_held(const bool& held) {
        std::unique_lock lock(mutex);
        // The predicate is read under the mutex. The 20 s bound lets a handler answer even if a
        // test never releases it.
        cv.wait_for(lock, 20s, [&] { return !held; });
    }
    void release_lookups() {
        {
            // The flags change under the same mutex the waiters use, so a waiter can't check the
            // predicate and then miss the notify.
            std::lock_guard lock(mutex);
            hold_users = false;
            hold_places = false;
        }
        cv.notify_all();
    }
    // Builds a Joining event whose session time and log-line time are the same instant. The user
    // id stays empty unless one is given.
    LogEvent join(std::string job, uint64_t place, util::SysTime at, std::optional<uint64_t> user = {}) {
        LogEvent e;
        e.kind = LogEventKind::Joining;
        e.user_id = user;
        GameSession s;
        s.place_id = place;
        s.job_id = std::move(job);
        s.joined_at = at;
        e.join = s;
        e.line_time = at;
        return e;
    }
    void handle(const LogEvent& e) { handle_log_event(ctx, e.kind, e); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : f.events.events()) out.push_back(e.name);
        return out;
    }

    PlayFixture f;
    // ctx and play are taken from f, so they must stay declared after f for f to be built first.
    const PlayContext ctx = f.context();
    PlayState& play = f.play;
    testing::FakeWebServer web;
    std::mutex mutex;
    std::condition_variable cv;
    bool hold_users = false;
    // Holds the place look-ups, whose answers change the visits' details and announce the list.
    bool hold_places = false;
    // Atomic because the server's handler threads update these counters while the test thread
    // reads them.
    std::atomic<int> user_requests{0}, place_requests{0}, game_requests{0}, location_requests{0};
};

TEST_F(Events, AJoinClearsAStoredCardFirst) {
    play.ended.set(Ended{});
    handle(join("a", 1818, f.clock->now()));
    ASSERT_FALSE(f.events.events().empty());
    EXPECT_EQ(f.events.events()[0].name, "roblox://ended");
    EXPECT_EQ(f.events.events()[0].payload, "null");
    handle(join("b", 1818, f.clock->now()));
    EXPECT_EQ(f.events.named("roblox://ended").size(), 1u);
}

TEST_F(Events, ASecondServerClosesTheFirstVisitAtTheJoinLinesTime) {
    // Only the joins save here: a look-up that ends between them would announce the list too.
    hold_places = true;
    const util::SysTime t0 = f.clock->now() - 1h;
    handle(join("first", 1818, t0));
    // Counts the saves made so far, so the second join can be checked to add exactly one.
    const size_t saves = f.events.named("history://changed").size();
    handle(join("second", 1818, t0 + 10min));
    EXPECT_EQ(f.events.named("history://changed").size(), saves + 1) << "saved and announced once";
    const auto visits = play.history.list.get().visits;
    ASSERT_EQ(visits.size(), 2u);
    // The newest visit comes first. It stays open, while the older one is closed at the second
    // join's line time, an hour before the clock's now.
    EXPECT_EQ(visits[0].job_id, "second");
    EXPECT_FALSE(visits[0].left_at);
    EXPECT_EQ(visits[1].left_at, t0 + 10min);
    EXPECT_TRUE(logged("Joined a Public server of place 1818"));
    const Json file = Json::parse(testing::read_text(f.config_dir / "history.json"));
    // The saved file writes leftAt as RFC 3339 text.
    EXPECT_EQ(file["visits"][1]["leftAt"], util::format_rfc3339(t0 + 10min));
    // Each join asks the tray and the presence to follow, whatever the look-ups do later.
    EXPECT_GE(f.tray_rebuilds.load(), 2);
    EXPECT_GE(f.presence_updates.load(), 2);
}

TEST_F(Events, WithHistoryOffAJoinRecordsNothingButALeaveStillSaves) {
    // With history off the join adds no visit, so the list keeps only its one preset visit and no
    // file is written yet.
    f.settings.update([](config::Settings& s) { s.games.history = false; });
    history::Visit earlier;
    earlier.job_id = "a";
    play.history.list.set(history::History{{earlier}});
    handle(join("a", 1818, f.clock->now()));
    EXPECT_EQ(play.history.list.get().visits.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(f.config_dir / "history.json"));

    LogEvent left;
    left.kind = LogEventKind::Left;
    left.line_time = f.clock->now() + 5min;
    handle(left);
    EXPECT_TRUE(logged("Left place 1818"));
    // The leave still closes visit 0 at the leave line's time, writes history.json and announces a
    // null activity.
    EXPECT_EQ(play.history.list.get().visits[0].left_at, f.clock->now() + 5min);
    EXPECT_TRUE(std::filesystem::exists(f.config_dir / "history.json"));
    EXPECT_EQ(f.events.named("roblox://activity").back().payload, "null");
}

TEST_F(Events, TheSameUserIdTwiceIsLookedUpOnce) {
    // A Joining and a JoinDetails line for the same user 77 must lead to one users request and one
    // player event.
    handle(join("a", 1818, f.clock->now(), 77));
    LogEvent details = join("a", 1818, f.clock->now(), 77);
    details.kind = LogEventKind::JoinDetails;
    handle(details);
    ASSERT_TRUE(settles([&] { return f.events.named("roblox://player").size() == 1; }));
    // Waits for the remaining background work before counting, so a late duplicate request would
    // be counted too.
    f.runtime.join();
    EXPECT_EQ(user_requests.load(), 1);
    EXPECT_EQ(f.events.named("roblox://player")[0].payload,
              R"({"id":77,"info":{"id":77,"name":"user77","displayName":"User 77"},"profileUrl":"https://www.roblox.com/users/77/profile"})");
}

TEST_F(Events, AnAnswerForAnEarlierAccountShowsTheNewIdWithoutInfo) {
    hold_users = true;
    play.player_id.set(1);
    // Runs on its own thread because the call blocks on the held users answer. The test waits
    // until the request has arrived before it switches the player id.
    std::thread lookup([&] { lookup_roblox_account(ctx); });
    ASSERT_TRUE(settles([&] { return user_requests.load() == 1; }));
    play.player_id.set(2);  // the account changed while the answer was on its way
    release_lookups();
    lookup.join();
    const auto player = f.events.named("roblox://player");
    ASSERT_EQ(player.size(), 1u);
    // The answer was for account 1, so the event carries the current id 2 with null info.
    EXPECT_EQ(player[0].payload, R"({"id":2,"info":null,"profileUrl":"https://www.roblox.com/users/2/profile"})");
}

TEST_F(Events, ResolutionAsksOnlyWhatIsNotCachedAndSyncsTheOldVisitWhenThePlayerMovedOn) {
    GameSession old;
    old.place_id = 1818;
    old.job_id = "old";
    history::Visit visit;
    visit.place_id = 1818;
    visit.job_id = "old";
    play.history.list.set(history::History{{visit}});
    // The visit belongs to job "old" while the player is now on job "new" of the same place.
    GameSession current = old;
    current.job_id = "new";
    play.now_playing.set(current);

    resolve_joined_game(ctx, old);
    // The place is looked up once, and then the game once, by the universe it gave.
    EXPECT_EQ(place_requests.load(), 1);
    EXPECT_EQ(game_requests.load(), 1);
    EXPECT_EQ(play.history.list.get().visits[0].name, std::optional<std::string>("Crossroads"));
    EXPECT_EQ(play.history.list.get().visits[0].universe_id, std::optional<uint64_t>(5));
    EXPECT_TRUE(f.events.named("roblox://activity").empty());
    // No activity is announced and the current session gets no universe, because only a session
    // whose job matches is updated.
    EXPECT_FALSE(play.now_playing.get()->universe_id) << "another job's session is left alone";

    // Everything cached: nothing is asked, nothing announced.
    old.universe_id = 5;
    const size_t events = f.events.events().size();
    resolve_joined_game(ctx, old);
    // Total stays at one place request and one game request: the universe is known and game 5 is
    // already cached.
    EXPECT_EQ(place_requests.load() + game_requests.load(), 2);
    EXPECT_EQ(f.events.events().size(), events);

    // A place the universes API doesn't know.
    GameSession unknown;
    unknown.place_id = 404;
    unknown.job_id = "x";
    resolve_joined_game(ctx, unknown);
    EXPECT_TRUE(logged("Couldn't look up the game of this place: that place doesn't exist"));
    // The failed place look-up stops the resolution, so no further game request is made.
    EXPECT_EQ(game_requests.load(), 1);
}

// A session on a server whose address the log gave, with its visit in the history.
GameSession on_server(PlayState& play) {
    GameSession session;
    session.place_id = 1818;
    session.job_id = "a";
    session.server_address = "128.116.1.2";
    history::Visit visit;
    visit.place_id = 1818;
    visit.job_id = "a";
    play.history.list.set(history::History{{visit}});
    play.now_playing.set(session);
    return session;
}

TEST_F(Events, WithLocateServersOffTheServerIsNeverLocated) {
    const GameSession session = on_server(play);
    f.settings.update([](config::Settings& s) { s.games.locate_servers = false; });
    resolve_joined_game(ctx, session);
    // With locating off, the game is still resolved, but no geolocation request is made, nothing
    // is cached for the address and the visit gets no location.
    EXPECT_EQ(game_requests.load(), 1) << "the game is still looked up";
    EXPECT_EQ(location_requests.load(), 0);
    EXPECT_FALSE(play.location_cache.find("128.116.1.2"));
    EXPECT_EQ(play.history.list.get().visits[0].name, std::optional<std::string>("Crossroads"));
    EXPECT_FALSE(play.history.list.get().visits[0].location);

    // Switched on, the same session's server is located and its visit learns where it was.
    f.settings.update([](config::Settings& s) { s.games.locate_servers = true; });
    resolve_joined_game(ctx, session);
    EXPECT_EQ(location_requests.load(), 1);
    // The location is formatted as city and country code.
    EXPECT_EQ(play.history.list.get().visits[0].location, std::optional<std::string>("Ashburn, US"));
}

TEST_F(Events, WithHistoryOffTheVisitDetailsAreNotSynced) {
    const GameSession session = on_server(play);
    f.settings.update([](config::Settings& s) {
        s.games.history = false;
        s.games.locate_servers = true;
    });
    const history::History before = play.history.list.get();
    resolve_joined_game(ctx, session);
    // What was learnt is cached and shown, but the history is neither changed nor saved.
    EXPECT_EQ(game_requests.load(), 1);
    EXPECT_EQ(location_requests.load(), 1);
    ASSERT_EQ(play.history.list.get().visits.size(), 1u);
    EXPECT_TRUE(history::visit_eq(play.history.list.get().visits[0], before.visits[0]));
    EXPECT_TRUE(f.events.named("history://changed").empty());
    EXPECT_FALSE(std::filesystem::exists(f.config_dir / "history.json"));

    // With history on, the same sync fills the visit in from the caches and saves it.
    f.settings.update([](config::Settings& s) { s.games.history = true; });
    GameSession resolved = session;
    // Sets the universe because the game cache is keyed by it, so the sync can find the game's
    // name without asking again.
    resolved.universe_id = 5;
    sync_visit_details(ctx, resolved);
    EXPECT_EQ(play.history.list.get().visits[0].name, std::optional<std::string>("Crossroads"));
    EXPECT_EQ(play.history.list.get().visits[0].location, std::optional<std::string>("Ashburn, US"));
    EXPECT_EQ(f.events.named("history://changed").size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(f.config_dir / "history.json"));
}

}  // namespace
}  // namespace corvyn::playing
