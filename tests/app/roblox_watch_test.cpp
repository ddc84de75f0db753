#include "app/roblox_watch.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "core/logging.h"
#include "playing/now_playing.h"
#include "shell/app_config.h"
#include "shell/headless.h"
#include "app/launch_wiring.h"
#include "app/window_rules.h"
#include "session/neighbours.h"
#include "support/state_fixture.h"

namespace corvyn::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::StateFixture;

// Universe 5 matches the game cache key the tests insert, so a session built here resolves its
// details from that cache.
playing::GameSession session_in(uint64_t place, std::string job, util::SysTime joined,
                                roblox::ServerKind kind = roblox::ServerKind::Public) {
    playing::GameSession s;
    s.place_id = place;
    s.job_id = std::move(job);
    s.joined_at = joined;
    s.kind = kind;
    s.universe_id = 5;
    return s;
}

bool settles(const std::function<bool()>& done) {
    // Polls up to 6000 times at 5 ms and returns the final check, so a condition that turns true
    // during the last sleep still counts.
    for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(5ms);  // up to 30 s
    return done();
}

struct Watch : ::testing::Test {
    Watch() { core::init_logging(f.dir / "logs", core::LogLevel::Info); }
    size_t count(std::string_view name) const { return f.events.named(name).size(); }
    StateFixture f;
    // The reference points into f, so f must stay declared above it to be built first.
    app::AppState& state = *f.state;
};

TEST_F(Watch, OnlyAChangeOfTheFlagActsNotAChangeOfThePids) {
    const uint32_t one[] = {11}, two[] = {11, 12};
    // The pid lists {11}, {11,12} and {12} are all non-empty, so the flag stays true and only the
    // first call emits an event with its pids.
    reconcile_roblox_running(state, nullptr, one);
    reconcile_roblox_running(state, nullptr, two);
    reconcile_roblox_running(state, nullptr, std::span<const uint32_t>(two).subspan(1));
    const auto running = f.events.named("roblox://running");
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].payload, R"({"running":true,"pids":[11]})");
    EXPECT_TRUE(state.play.log_follower.get().has_value());

    // Two empty calls flip the flag once, giving a second event and stopping the follower.
    reconcile_roblox_running(state, nullptr, {});
    reconcile_roblox_running(state, nullptr, {});
    ASSERT_EQ(count("roblox://running"), 2u);
    EXPECT_EQ(f.events.named("roblox://running")[1].payload, R"({"running":false,"pids":[]})");
    EXPECT_FALSE(state.play.log_follower.get().has_value());
}

TEST_F(Watch, TwoCallersAtOnceMakeOneTransition) {
    for (int round = 0; round < 20; ++round) {
        const uint32_t pids[] = {static_cast<uint32_t>(100 + round)};
        // Both threads report the same pids at once; exactly one of them may flip the flag. With
        // the reset below, round 0 ends with 1 event before its reset and round 1 with 3.
        std::jthread a([&] { reconcile_roblox_running(state, nullptr, pids); });
        std::jthread b([&] { reconcile_roblox_sample(state, nullptr, pids, state.reconcile_generation.load()); });
        a.join();
        b.join();
        EXPECT_EQ(count("roblox://running"), 2u * round + 1) << round;
        reconcile_roblox_running(state, nullptr, {});
    }
}

TEST_F(Watch, ASampleTakenBeforeALaunchsReportIsDropped) {
    const uint32_t started[] = {42};
    // The generation is read before the launch's report, which advances it, so the older empty
    // sample is refused and the flag stays true.
    const uint64_t before = state.reconcile_generation.load();
    // The launch reports the player it started while the poller's sample (nothing yet) is out.
    reconcile_roblox_running(state, nullptr, started);
    EXPECT_FALSE(reconcile_roblox_sample(state, nullptr, {}, before));
    EXPECT_TRUE(state.roblox_running.load());
    EXPECT_EQ(count("roblox://running"), 1u);
    // A sample taken after it counts.
    EXPECT_TRUE(reconcile_roblox_sample(state, nullptr, {}, state.reconcile_generation.load()));
    EXPECT_FALSE(state.roblox_running.load());
}

TEST_F(Watch, ClosingInAGameStoresTheCardClosesVisitsAndEndsTheLaunch) {
    const util::SysTime now = f.clock->now();
    // The public session joined 90 s before the close, with cached details, gives a card with
    // name, icon, join URL and playedSecs 90. The private one joined after the close and is
    // uncached, giving nulls and playedSecs 0.
    struct Case {
        const char* label;
        playing::GameSession session;
        bool cached;
        std::string card;
    };
    const std::vector<Case> cases = {
        {"public, cached", session_in(1818, "Job-A", now - 90s), true,
         R"({"placeId":1818,"universeId":5,"jobId":"Job-A","kind":"public","name":"Crossroads",)"
         R"("iconUrl":"https://tr.rbxcdn.com/i","joinUrl":"https://www.roblox.com/games/start?placeId=1818&gameInstanceId=Job-A",)"
         R"("playedSecs":90,"at":"2023-11-14T22:13:20Z"})"},
        {"private, joined later than the close", session_in(7, "b", now + 5s, roblox::ServerKind::Private), false,
         R"({"placeId":7,"universeId":5,"jobId":"b","kind":"private","name":null,"iconUrl":null,"joinUrl":null,)"
         R"("playedSecs":0,"at":"2023-11-14T22:13:20Z"})"},
    };
    for (const auto& c : cases) {
        // A fresh fixture per case keeps events, caches and history from carrying over between
        // cases.
        StateFixture g;
        app::AppState& s = *g.state;
        if (c.cached) s.play.game_cache.insert(5, playing::GameInfo{5, 1818, "Crossroads", "Roblox", "https://tr.rbxcdn.com/i"});
        const uint32_t pid[] = {9};
        reconcile_roblox_running(s, nullptr, pid);
        // The launch is marked running for pid 9 so the close can be seen returning it to Idle.
        s.launch.set(s.events(), session::LaunchStatus::running(9));
        s.play.now_playing.set(c.session);
        history::Visit open;
        open.job_id = "earlier run";
        // An open visit from an earlier run gets the close time as left_at, and the history file
        // is written because a game was in progress.
        s.play.history.list.set(history::History{{open}});
        reconcile_roblox_running(s, nullptr, {});

        const auto ended = g.events.named("roblox://ended");
        ASSERT_EQ(ended.size(), 1u) << c.label;
        EXPECT_EQ(ended[0].payload, c.card) << c.label;
        EXPECT_EQ(playing::serialize_ended_json(s.play.ended.get()), c.card) << c.label;
        EXPECT_EQ(s.play.history.list.get().visits[0].left_at, now) << c.label;
        EXPECT_TRUE(std::filesystem::exists(g.folders().config / "history.json")) << c.label;
        EXPECT_EQ(g.events.named("roblox://activity").back().payload, "null") << c.label;
        EXPECT_EQ(s.launch.get().state, session::LaunchStatus::State::Idle) << c.label;
        EXPECT_FALSE(s.play.now_playing.get()) << c.label;
    }
}

TEST_F(Watch, ARestartClosesThePlayWithoutACardOrTheCheckAfterClosing) {
    shell::HeadlessShell shell(shell::make_app_config());
    const uint32_t pid[] = {9};
    reconcile_roblox_running(state, &shell, pid);
    state.play.now_playing.set(session_in(1818, "Job-A", f.clock->now()));
    // With restarting set, the close records the history change once but stores no ended card and
    // emits none.
    state.restarting = true;
    reconcile_roblox_running(state, &shell, {});
    EXPECT_EQ(count("roblox://ended"), 0u);
    EXPECT_FALSE(state.play.ended.get());
    EXPECT_EQ(count("history://changed"), 1u);
    // The follower ends and no check was started.
    EXPECT_TRUE(settles([&] { return state.play_threads.running() == 0; }));

    // Without a restart, a window that stood aside gets the check after closing.
    state.restarting = false;
    // A window that stood aside has the flag cleared on close; one running thread and one sleeper
    // mean the check is parked on the manual clock.
    state.stepped_aside = true;
    reconcile_roblox_running(state, &shell, pid);
    reconcile_roblox_running(state, &shell, {});
    EXPECT_FALSE(state.stepped_aside.load());
    // The follower ends; the check waits its 3 seconds on the clock.
    EXPECT_TRUE(settles([&] { return state.play_threads.running() == 1 && f.clock->sleepers() == 1; }));
    EXPECT_EQ(count("roblox://ended"), 0u) << "no game: no card";
}

TEST_F(Watch, ClosingWithoutAGameKeepsClosedVisitsInMemoryOnly) {
    history::Visit open;
    open.job_id = "earlier run";
    state.play.history.list.set(history::History{{open}});
    const uint32_t pid[] = {9};
    reconcile_roblox_running(state, nullptr, pid);
    // With no game in progress, visits are closed in memory only: no file, no history event, no
    // card, but the activity is still cleared.
    reconcile_roblox_running(state, nullptr, {});
    EXPECT_EQ(state.play.history.list.get().visits[0].left_at, f.clock->now());
    EXPECT_FALSE(std::filesystem::exists(f.folders().config / "history.json"));
    EXPECT_EQ(count("history://changed"), 0u);
    EXPECT_EQ(count("roblox://ended"), 0u);
    EXPECT_EQ(f.events.named("roblox://activity").back().payload, "null");
}

}  // namespace
}  // namespace corvyn::app

namespace corvyn::app {
namespace {

// A player already running at start: the setup step follows its log, and the poller's first
// look finds no change, so nothing says Roblox started.
TEST(WatchAtStart, APlayerRunningBeforeTheStartIsFollowedWithoutAStart) {
    // The fixture is loaded only after the fake processes and windows are set, so the load already
    // sees pid 77 running.
    StateFixture f(false);
    f.processes->set_processes({testing::process_entry("RobloxPlayerBeta.exe", 77)});
    f.windows->set_windows({testing::shown_window(1, 77)});
    f.load();
    core::init_logging(f.dir / "logs", core::LogLevel::Info);
    shell::HeadlessShell shell(shell::make_app_config());
    ASSERT_TRUE(f.state->roblox_running.load());
    ASSERT_TRUE(setup_app(*f.state, shell));
    EXPECT_TRUE(f.state->play.log_follower.get().has_value());
    // Two sleepers mean both the poller and the follower are parked on the manual clock before it
    // is advanced.
    ASSERT_TRUE(settles([&] { return f.clock->sleepers() >= 2; }));  // the poller and the follower
    f.clock->advance(kRobloxPollInterval);
    const uint32_t pid[] = {77};
    // The same pid is accepted as current, yet the flag was already true at load, so no running
    // event or start log appears.
    EXPECT_TRUE(reconcile_roblox_sample(*f.state, &shell, pid, f.state->reconcile_generation.load()));
    EXPECT_TRUE(f.events.named("roblox://running").empty());
    for (const auto& entry : core::tail_logs(400)) EXPECT_NE(entry.msg, "Roblox started");
    // The threads hold the shell: they end before it goes.
    f.state->play_threads.stop_all();
}

TEST_F(Watch, DiscordGetsTheGameOnlyOnceItsDetailsAreCached) {
    // presence_play reads the state on each call, so every later change below shows up without
    // rebuilding the neighbours.
    auto neighbours = playing_neighbours(state, session::least_neighbours(least_neighbours_parts(state)));
    EXPECT_FALSE(neighbours->presence_play().game) << "nothing played";

    auto session = session_in(1818, "Job-A", f.clock->now(), roblox::ServerKind::Private);
    // Without a universe id, the place must be resolved through universe_cache (1818 to 5) and
    // then game_cache (5) before a game is offered.
    session.universe_id.reset();
    state.play.now_playing.set(session);
    state.play.player_id.set(77);
    auto play = neighbours->presence_play();
    EXPECT_FALSE(play.game) << "universe unknown";
    EXPECT_EQ(play.account_id, 77u);

    state.play.universe_cache.insert(1818, 5);
    EXPECT_FALSE(neighbours->presence_play().game) << "details not cached";

    state.play.game_cache.insert(5, playing::GameInfo{5, 1818, "Crossroads", "Roblox", "https://tr.rbxcdn.com/i"});
    play = neighbours->presence_play();
    ASSERT_TRUE(play.game);
    EXPECT_EQ(play.game->name, "Crossroads");
    EXPECT_EQ(play.game->creator, "Roblox");
    EXPECT_EQ(play.game->place_id, 1818u);
    EXPECT_EQ(play.game->job_id, "Job-A");
    // A private session is reported with public_server false.
    EXPECT_FALSE(play.game->public_server);
}

}  // namespace
}  // namespace corvyn::app
