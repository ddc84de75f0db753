/*
 * Tests the now-playing builders with a bare PlayState and a RecordingEventSink, without a server.
 * It checks format_server_location's fallbacks, then build_now_playing serialised three ways: with
 * no session, with a session alone, and with a session whose universe and server address are found
 * in the caches. Last, it checks that clear_ended_session emits its null event only while a card
 * is stored.
 */
#include "playing/now_playing.h"

#include <gtest/gtest.h>

#include "support/recording_event_sink.h"

namespace corvyn::playing {
namespace {

using testing::RecordingEventSink;

TEST(FormatServerLocation, CityAndCodeElseTheCountryName) {
    // City and code are joined by ", ". Without a city only the country name is shown. A city with
    // no code still gets the ", " separator, and an empty location gives "".
    const std::vector<std::pair<ServerLocation, std::string>> cases = {
        {{"Ashburn", "Virginia", "United States", "US"}, "Ashburn, US"},
        {{"", "Hesse", "Germany", "DE"}, "Germany"},
        {{"Tokyo", "", "", ""}, "Tokyo, "},
        {{}, ""},
    };
    for (const auto& [location, text] : cases) EXPECT_EQ(format_server_location(location), text) << text;
}

TEST(BuildNowPlaying, FromTheSessionAndWhateverTheCachesHold) {
    PlayState play;
    // With no session, the whole value serialises as null.
    EXPECT_EQ(serialize_now_playing_json(build_now_playing(play)), "null");

    GameSession session;
    session.place_id = 1818;
    session.job_id = "Job-A";
    session.joined_at = util::from_civil({2024, 1, 1, 0, 0, 0, 0});
    session.kind = roblox::ServerKind::Private;
    session.server_address = "1.2.3.4";
    play.now_playing.set(session);
    // A private server gets a null joinUrl. The game and location stay null: there is no universe
    // yet, and the address isn't in the location cache.
    EXPECT_EQ(serialize_now_playing_json(build_now_playing(play)),
              R"({"placeId":1818,"universeId":null,"jobId":"Job-A","kind":"private","joinedAt":"2024-01-01T00:00:00Z",)"
              R"("game":null,"location":null,"joinUrl":null,"pageUrl":"https://www.roblox.com/games/1818"})");

    // A public server with a universe id gets a joinUrl from its place and job ids, and its game
    // and location come from the two caches.
    session.kind = roblox::ServerKind::Public;
    session.universe_id = 5;
    play.now_playing.set(session);
    play.game_cache.insert(5, GameInfo{5, 1818, "Crossroads", "Roblox", std::nullopt});
    play.location_cache.insert("1.2.3.4", ServerLocation{"Ashburn", "Virginia", "United States", "US"});
    EXPECT_EQ(serialize_now_playing_json(build_now_playing(play)),
              R"({"placeId":1818,"universeId":5,"jobId":"Job-A","kind":"public","joinedAt":"2024-01-01T00:00:00Z",)"
              R"("game":{"universeId":5,"rootPlaceId":1818,"name":"Crossroads","creator":"Roblox","iconUrl":null},)"
              R"("location":"Ashburn, US","joinUrl":"https://www.roblox.com/games/start?placeId=1818&gameInstanceId=Job-A",)"
              R"("pageUrl":"https://www.roblox.com/games/1818"})");
}

TEST(ClearEndedSession, EmitsNullOnlyWhenACardWasStored) {
    PlayState play;
    RecordingEventSink events;
    // With nothing stored, no event is sent. Then one stored card gives exactly one null event and
    // is cleared, so the third call sends nothing.
    clear_ended_session(play, events);
    EXPECT_TRUE(events.named("roblox://ended").empty());
    play.ended.set(Ended{});
    clear_ended_session(play, events);
    clear_ended_session(play, events);
    const auto ended = events.named("roblox://ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].payload, "null");
    EXPECT_FALSE(play.ended.get());
}

}  // namespace
}  // namespace corvyn::playing
