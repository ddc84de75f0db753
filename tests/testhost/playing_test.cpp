// Now playing and recent games through corvyn-testhost: the real core, a launch of the fake player
// whose log joins a game, Roblox's APIs and the location service on a loopback server.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/build_paths.h"
#include "support/fake_roblox.h"
#include "support/fake_web_server.h"
#include "support/temp_dir.h"
#include "support/testhost_events.h"
#include "support/testhost_process.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::Event;
using testing::EventStream;

// The fake player's defaults: user 4242, universe 9999, server 128.116.44.10.
struct PlayingServices {
    // Registers four GET routes and then starts the server. users_status only affects the users
    // route: any status other than 200 gets an empty body, which is how the second test makes the
    // account look-up fail.
    explicit PlayingServices(int users_status = 200) {
        // The regex captures the user id and the body echoes it as "id", so the player record's id
        // and info.id always match the id that was asked for (4242 here). user_requests counts
        // every call, failing ones included.
        web.http().Get(R"(/users.roblox.com/v1/users/(\d+))", [this, users_status](const httplib::Request& req, httplib::Response& res) {
            ++user_requests;
            res.status = users_status;
            if (users_status == 200)
                res.set_content(R"({"id":)" + req.matches[1].str() + R"(,"name":"builder","displayName":"Builder"})",
                                "application/json");
        });
        // Answers every query with the same single universe, whose rootPlaceId 1818 is the place
        // the tests launch and whose name is the one expected on the activity and the ended card.
        web.http().Get("/games.roblox.com/v1/games", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"data":[{"id":9999,"name":"Crossroads","rootPlaceId":1818,"creator":{"name":"Roblox"}}]})",
                            "application/json");
        });
        // The tests expect this imageUrl unchanged as iconUrl, both in the activity and on the
        // ended card.
        web.http().Get("/thumbnails.roblox.com/v1/games/icons", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"data":[{"state":"Completed","imageUrl":"https://tr.rbxcdn.com/icon/512/512/Image/Png"}]})",
                            "application/json");
        });
        // Only city and country_code reach the activity: the tests expect "Ashburn, US", which is
        // the city and the code joined by ", ". Region and country_name do not show up there.
        web.http().Get("/apis.rovalra.com/v1/geolocation", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"location":{"city":"Ashburn","region":"Virginia","country_name":"United States","country_code":"US"}})",
                            "application/json");
        });
        // Started only after every route is registered, so no request can reach a server that has
        // no handler for it yet.
        web.start();
    }
    testing::FakeWebServer web;
    // Atomic so the test can read the count while the server's handlers update it.
    std::atomic<int> user_requests{0};
};

// The host over a fixture Roblox folder, with the services on a loopback server and settings.json
// as given, and its event stream open.
struct PlayingHost {
    // Members are built in declaration order. roblox and player come before services, and dir
    // comes before config, so the paths used here already exist.
    explicit PlayingHost(int users_status = 200, std::string settings = {}) : services(users_status) {
        // Written before the host process starts so that it reads these settings at start-up. An
        // empty string writes no file at all.
        if (!settings.empty()) testing::write_text(config / "settings.json", settings);
        // LOCALAPPDATA points the host at the fixture Roblox folder, and the web variable sends
        // every service URL to the loopback server.
        host.emplace(corvyn::testing::testhost_program(), dir,
                     std::map<std::string, std::string>{
                         {"LOCALAPPDATA", roblox.local_app_data().string()},
                         {"CORVYN_TESTHOST_WEB", services.web.base_url()},
                         {"CORVYN_TESTHOST_PROCESSES_UNDER", roblox.local_app_data().string()}});
        // Opened in the constructor, before launch(), so the stream holds every event from the
        // launch onward.
        events.emplace(*host);
    }
    // Launches the place and waits for the player's start record.
    std::optional<Json> launch() {
        // The input is the place id. A successful launch answers with a null result.
        EXPECT_EQ(testing::ok_of(host->invoke("roblox_launch", R"({"input":"1818"})")), Json());
        // An empty optional means no start record from the fake player arrived, which every caller
        // treats as a fatal failure.
        return roblox.wait_for_run(player);
    }

    testing::FakeRoblox roblox;
    // Relies on roblox being declared first, because the install happens during member
    // initialisation.
    fs::path player = roblox.install_player() / "RobloxPlayerBeta.exe";
    PlayingServices services;
    testing::TempDir dir;
    fs::path config = dir / "roaming" / "Corvyn";
    // Kept optional so the process is only built in the constructor body, after settings.json has
    // been written.
    std::optional<testing::TestHostProcess> host;
    std::optional<EventStream> events;
};

// Only the last 400 log entries are scanned, with an exact match on msg. A message pushed out of
// that window counts as not logged.
bool logged(const testing::TestHostProcess& host, const std::string& message) {
    for (const auto& entry : testing::ok_of(host.invoke("logs_tail", R"({"limit":400})")))
        if (entry["msg"] == message) return true;
    return false;
}

// Returns a pointer into the given vector, so the result is valid only while that vector lives.
// The default predicate accepts any data.
const Event* first_named(const std::vector<Event>& events, std::string_view name,
                         const std::function<bool(const Json&)>& matches = [](const Json&) { return true; }) {
    for (const auto& event : events)
        if (event.name == name && matches(event.data)) return &event;
    return nullptr;
}

TEST(TestHostPlaying, AGameIsFollowedFromTheJoinToTheEndedCard) {
    // afterLaunch "minimize" and whenRobloxCloses "show" drive the final check that the window
    // comes back. locateServers turns on the location look-up that the located predicate waits
    // for.
    PlayingHost h(200, R"({"general":{"afterLaunch":"minimize","whenRobloxCloses":"show"},"games":{"locateServers":true}})");
    auto& host = *h.host;
    auto& events = *h.events;
    auto& services = h.services;
    const fs::path& player = h.player;
    const fs::path& config = h.config;
    auto run = h.launch();
    ASSERT_TRUE(run);
    const int pid = (*run)["pid"].get<int>();

    // Matches only once both the game look-up and the location look-up have landed in one
    // activity, so an earlier activity without them does not satisfy the wait.
    auto located = [](const Json& now) { return now.is_object() && now["location"] == "Ashburn, US" && now["game"].is_object(); };
    ASSERT_TRUE(events.wait_for([&](const std::vector<Event>& e) {
        return first_named(e, "roblox://activity", located) && first_named(e, "roblox://player");
    })) << events.describe();

    const auto running = events.named("roblox://running");
    ASSERT_EQ(running.size(), 1u) << events.describe();
    // At this point there is exactly one running event, listing only the launched pid.
    EXPECT_EQ(running[0].data, (Json{{"running", true}, {"pids", {pid}}}));

    // The first history event: one open visit with its eleven keys.
    const auto history_events = events.named("history://changed");
    // The input is already filtered by name, so this is simply the earliest history event.
    const Event* recorded = first_named(history_events, "history://changed");
    ASSERT_TRUE(recorded);
    ASSERT_EQ(recorded->data["visits"].size(), 1u) << events.describe();
    const Json& visit = recorded->data["visits"][0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : visit.items()) keys.push_back(key);
    // Only the number of keys is checked: adding or dropping a key fails the test, but renaming
    // one does not.
    EXPECT_EQ(keys.size(), 11u);
    EXPECT_EQ(visit["placeId"], 1818);
    // A null leftAt marks the visit as still open.
    EXPECT_EQ(visit["leftAt"], Json());

    // The activity: first without the game, then with it and the server's city.
    const auto activities = events.named("roblox://activity");
    const Event* first_activity = first_named(activities, "roblox://activity");
    ASSERT_TRUE(first_activity);
    // The first activity carries a null game: the visit is published before the game look-up
    // answers.
    EXPECT_EQ(first_activity->data["game"], Json());
    const Json now = first_named(activities, "roblox://activity", located)->data;
    EXPECT_EQ(now["game"]["name"], "Crossroads");
    EXPECT_EQ(now["game"]["iconUrl"], "https://tr.rbxcdn.com/icon/512/512/Image/Png");
    const Json expected_player = {{"id", 4242},
                                  {"info", {{"id", 4242}, {"name", "builder"}, {"displayName", "Builder"}}},
                                  {"profileUrl", "https://www.roblox.com/users/4242/profile"}};
    EXPECT_EQ(events.named("roblox://player")[0].data, expected_player);
    // Exactly one users request arrives, even though the player record appears both in an event
    // and in playing_get.
    EXPECT_EQ(services.user_requests.load(), 1);

    const Json playing = testing::ok_of(host.invoke("playing_get"));
    EXPECT_EQ(playing["now"], now);
    EXPECT_EQ(playing["player"], expected_player);
    // ended stays null while the game is still running.
    EXPECT_EQ(playing["ended"], Json());
    const std::string file = testing::read_text(config / "history.json");
    // The first 15 characters pin the two-space pretty layout with visits as the first key. The
    // last character being '}' means the file has no line end after the object.
    EXPECT_EQ(file.substr(0, 15), "{\n  \"visits\": [");
    EXPECT_EQ(file.back(), '}');
    EXPECT_TRUE(logged(host, "Joined a Public server of place 1818"));
    EXPECT_TRUE(logged(host, "The server is in Ashburn, US"));

    // The player ends without leaving the game, once the launch has seen it run.
    ASSERT_TRUE(events.wait_for([](const std::vector<Event>& e) {
        return first_named(e, "launch://status", [](const Json& s) { return s["state"] == "running"; });
    })) << events.describe();
    // Ends the fake player process directly, without it leaving the game first, which is the
    // situation the log line checked below describes.
    testing::end_fake_program(pid, player);
    ASSERT_TRUE(events.wait_for([](const std::vector<Event>& e) { return first_named(e, "roblox://ended"); }))
        << events.describe();
    // Idle is awaited after ended, so the running and activity events checked next are already
    // final.
    ASSERT_TRUE(events.wait_for([](const std::vector<Event>& e) {
        return first_named(e, "launch://status", [](const Json& s) { return s["state"] == "idle"; });
    })) << events.describe();
    // The last running event reports the player gone, with an empty pid list.
    EXPECT_EQ(events.named("roblox://running").back().data, (Json{{"running", false}, {"pids", Json::array()}}));
    const Json ended = events.named("roblox://ended")[0].data;
    EXPECT_EQ(ended["name"], "Crossroads");
    EXPECT_EQ(ended["iconUrl"], "https://tr.rbxcdn.com/icon/512/512/Image/Png");
    // The join URL is built from the place and the visit's jobId, so it points back at the same
    // server.
    EXPECT_EQ(ended["joinUrl"], "https://www.roblox.com/games/start?placeId=1818&gameInstanceId=" +
                                    visit["jobId"].get<std::string>());
    // Only the type is checked, because the played time depends on how long the test took.
    EXPECT_TRUE(ended["playedSecs"].is_number_unsigned());
    // The activity is cleared to null once the game has ended.
    EXPECT_EQ(events.named("roblox://activity").back().data, Json());
    EXPECT_TRUE(logged(host, "Roblox closed while in place 1818 without leaving the game first"));

    ASSERT_EQ(testing::ok_of(host.invoke("playing_dismiss_end")), Json());
    // A second dismiss also succeeds. The null count below shows that it emits no second null
    // event.
    ASSERT_EQ(testing::ok_of(host.invoke("playing_dismiss_end")), Json());
    ASSERT_TRUE(events.wait_for([](const std::vector<Event>& e) {
        return first_named(e, "roblox://ended", [](const Json& d) { return d.is_null(); });
    }));
    size_t nulls = 0;
    for (const auto& e : events.named("roblox://ended")) nulls += e.data.is_null();
    EXPECT_EQ(nulls, 1u);

    // The window stood aside for the launch: it comes back 3 seconds after the player ended.
    auto shown = [&] {
        // The shell endpoint is polled with the host's token. A body containing a show op means
        // the window was brought back.
        auto res = host.client().Get(("/shell?token=" + host.token()).c_str());
        return res && res->body.find(R"("op":"show")") != std::string::npos;
    };
    // Allows 60 seconds for a step described as taking 3, which leaves room for slow machines.
    EXPECT_TRUE(testing::eventually(shown, 60s));
}

TEST(TestHostPlaying, AnAccountLookUpThatFailsIsLoggedAndLeavesTheNamesOut) {
    // With 500 the users route answers with no body.
    PlayingHost h(500);
    auto& host = *h.host;
    auto run = h.launch();
    ASSERT_TRUE(run);
    // The expected text includes the status line of the loopback server's answer.
    const std::string failure =
        "Couldn't look up the Roblox account name: 127.0.0.1 answered 500 Internal Server Error";
    EXPECT_TRUE(testing::eventually([&] { return logged(host, failure); }, 60s));
    // A failed look-up sends no player event at all.
    EXPECT_TRUE(h.events->named("roblox://player").empty());
    const Json player_now = testing::ok_of(host.invoke("playing_get"))["player"];
    EXPECT_EQ(player_now["id"], 4242);
    // playing_get still knows the id from the player, but info stays null.
    EXPECT_EQ(player_now["info"], Json());
    // Ends the player before the host is torn down.
    testing::end_fake_program((*run)["pid"].get<int>(), h.player);
}

TEST(TestHostPlaying, ARestartRejoinsTheSameServerWithoutAnEndedCard) {
    PlayingHost h;
    auto& host = *h.host;
    auto& events = *h.events;
    auto& roblox = h.roblox;
    const fs::path& player = h.player;
    auto first = h.launch();
    ASSERT_TRUE(first);
    // Waits for both the running state and an activity object, so that now.jobId exists when it is
    // read next.
    ASSERT_TRUE(events.wait_for([](const std::vector<Event>& e) {
        return first_named(e, "launch://status", [](const Json& s) { return s["state"] == "running"; }) &&
               first_named(e, "roblox://activity", [](const Json& now) { return now.is_object(); });
    })) << events.describe();
    const std::string job = testing::ok_of(host.invoke("playing_get"))["now"]["jobId"];

    // Deletes the first start record so that the following wait can only see the one written by
    // the restarted player.
    fs::remove(player.parent_path() / "RobloxPlayerBeta.exe.run.json");
    ASSERT_EQ(testing::ok_of(host.invoke("roblox_restart", R"({"rejoin":true})")), Json());
    auto second = roblox.wait_for_run(player, 60s);
    ASSERT_TRUE(second) << events.describe();
    EXPECT_NE((*second)["pid"], (*first)["pid"]);
    // The restarted player is given a single argument that names the same place and the server of
    // the first run.
    EXPECT_EQ((*second)["arguments"], Json::array({"roblox://placeId=1818&gameInstanceId=" + job}));

    // The rejoin reopens the one visit of that server.
    ASSERT_TRUE(events.wait_for([&](const std::vector<Event>& e) {
        size_t running = 0;
        // Each launch sends one running-true event, so two of them mean the second player is up.
        for (const auto& event : e) running += event.name == "roblox://running" && event.data["running"] == true;
        if (running < 2) return false;
        // Takes the last history event rather than the first, because the first one still
        // describes the original visit.
        const auto& last = [&]() -> const Event* {
            const Event* found = nullptr;
            for (const auto& event : e)
                if (event.name == "history://changed") found = &event;
            return found;
        }();
        return last && !last->data["visits"].empty() && last->data["visits"][0]["leftAt"].is_null();
    })) << events.describe();
    const Json visits = testing::ok_of(host.invoke("history_get"))["visits"];
    size_t of_job = 0;
    for (const auto& v : visits) of_job += v["jobId"] == job;
    // Exactly one visit has this jobId and it is listed first, so the rejoin reopened the old
    // visit instead of adding a new one.
    EXPECT_EQ(of_job, 1u);
    EXPECT_EQ(visits[0]["jobId"], job);
    // A restart is not an end, so no ended card appears.
    EXPECT_TRUE(events.named("roblox://ended").empty()) << events.describe();
    testing::end_fake_program((*second)["pid"].get<int>(), player);
}

}  // namespace
}  // namespace corvyn
