#include "playing/now_playing.h"

#include <gtest/gtest.h>

#include "support/state_fixture.h"

namespace corvyn::playing {
namespace {

using testing::StateFixture;

TEST(FormatServerLocation, CityAndCodeElseTheCountryName) {
    const std::vector<std::pair<ServerLocation, std::string>> cases = {
        {{"Ashburn", "Virginia", "United States", "US"}, "Ashburn, US"},
        {{"", "Hesse", "Germany", "DE"}, "Germany"},
        {{"Tokyo", "", "", ""}, "Tokyo, "},
        {{}, ""},
    };
    for (const auto& [location, text] : cases) EXPECT_EQ(format_server_location(location), text) << text;
}

TEST(BuildNowPlaying, FromTheSessionAndWhateverTheCachesHold) {
    StateFixture f;
    app::AppState& state = *f.state;
    EXPECT_EQ(serialize_now_playing_json(build_now_playing(state)), "null");

    GameSession session;
    session.place_id = 1818;
    session.job_id = "Job-A";
    session.joined_at = util::from_civil({2024, 1, 1, 0, 0, 0, 0});
    session.kind = roblox::ServerKind::Private;
    session.server_address = "1.2.3.4";
    state.now_playing.set(session);
    EXPECT_EQ(serialize_now_playing_json(build_now_playing(state)),
              R"({"placeId":1818,"universeId":null,"jobId":"Job-A","kind":"private","joinedAt":"2024-01-01T00:00:00Z",)"
              R"("game":null,"location":null,"joinUrl":null,"pageUrl":"https://www.roblox.com/games/1818"})");

    session.kind = roblox::ServerKind::Public;
    session.universe_id = 5;
    state.now_playing.set(session);
    state.game_cache.insert(5, GameInfo{5, 1818, "Crossroads", "Roblox", std::nullopt});
    state.location_cache.insert("1.2.3.4", ServerLocation{"Ashburn", "Virginia", "United States", "US"});
    EXPECT_EQ(serialize_now_playing_json(build_now_playing(state)),
              R"({"placeId":1818,"universeId":5,"jobId":"Job-A","kind":"public","joinedAt":"2024-01-01T00:00:00Z",)"
              R"("game":{"universeId":5,"rootPlaceId":1818,"name":"Crossroads","creator":"Roblox","iconUrl":null},)"
              R"("location":"Ashburn, US","joinUrl":"https://www.roblox.com/games/start?placeId=1818&gameInstanceId=Job-A",)"
              R"("pageUrl":"https://www.roblox.com/games/1818"})");
}

TEST(ClearEndedSession, EmitsNullOnlyWhenACardWasStored) {
    StateFixture f;
    clear_ended_session(*f.state);
    EXPECT_TRUE(f.events.named("roblox://ended").empty());
    f.state->ended.set(Ended{});
    clear_ended_session(*f.state);
    clear_ended_session(*f.state);
    const auto ended = f.events.named("roblox://ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].payload, "null");
    EXPECT_FALSE(f.state->ended.get());
}

}  // namespace
}  // namespace corvyn::playing
