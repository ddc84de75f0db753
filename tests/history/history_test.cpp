/*
 * Tests the history module: the JSON form of a list of visits in compact and pretty layout, and
 * the strict reader that refuses a whole file over one bad visit. It also tests how record_visit
 * reorders and trims the list, and how close_open_visit and close_all_open_visits set leave times.
 * The helpers build a closed visit that joined at kT0 and left a minute later, a private-server
 * log join, and the list of job ids whose order the tests compare.
 */
#include "history/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvyn::history {
namespace {

using namespace std::chrono_literals;

// The expected JSON shows this instant as 2023-11-14T22:13:20Z.
const util::SysTime kT0 = util::SysTime(std::chrono::seconds(1'700'000'000));

Visit visit(std::string job, uint64_t place = 1, bool pinned = false) {
    Visit v;
    v.place_id = place;
    v.job_id = std::move(job);
    v.joined_at = kT0;
    v.left_at = kT0 + 60s;
    v.pinned = pinned;
    return v;
}

roblox::LogJoin join(std::string job, uint64_t place, util::SysTime at,
                     std::optional<uint64_t> universe = std::nullopt) {
    roblox::LogJoin session;
    session.place_id = place;
    session.job_id = std::move(job);
    session.joined_at = at;
    session.universe_id = universe;
    // Every join is Private, so a test can tell whether a reopened visit kept its own kind or took
    // the session's.
    session.kind = roblox::ServerKind::Private;
    return session;
}

std::vector<std::string> jobs(const std::vector<Visit>& visits) {
    std::vector<std::string> out;
    for (const auto& v : visits) out.push_back(v.job_id);
    return out;
}

TEST(HistoryJson, WritesElevenKeysInOrderCompactAndPretty) {
    Visit full = visit("Ab-1", 1818);
    full.universe_id = 5;
    full.kind = roblox::ServerKind::Reserved;
    full.name = "Crossroads";
    full.creator = "Roblox";
    full.icon_url = "https://tr.rbxcdn.com/x";
    full.location = "Ashburn, US";
    // Half a second past whole seconds is written as ".500Z", while the whole-second leftAt of kT0
    // + 60 s is written with no fraction.
    full.joined_at = kT0 + 1500ms;
    full.pinned = true;
    Visit open = visit("b", 2);
    // The open visit shows how absent values are written: every unset optional field and the open
    // leftAt come out as null, and pinned comes out as false.
    open.left_at.reset();
    const History history{{full, open}};
    EXPECT_EQ(serialize_history_json(history),
              R"({"visits":[{"placeId":1818,"universeId":5,"jobId":"Ab-1","kind":"reserved","name":"Crossroads",)"
              R"("creator":"Roblox","iconUrl":"https://tr.rbxcdn.com/x","location":"Ashburn, US",)"
              R"("joinedAt":"2023-11-14T22:13:21.500Z","leftAt":"2023-11-14T22:14:20Z","pinned":true},)"
              R"({"placeId":2,"universeId":null,"jobId":"b","kind":"public","name":null,"creator":null,)"
              R"("iconUrl":null,"location":null,"joinedAt":"2023-11-14T22:13:20Z","leftAt":null,"pinned":false}]})");
    const std::string pretty = serialize_history_json_pretty(history);
    EXPECT_EQ(pretty.substr(0, 32), "{\n  \"visits\": [\n    {\n      \"pla");
    EXPECT_EQ(pretty.back(), '}');
    // The pretty text reads back to the same history, so both layouts carry the same data.
    EXPECT_EQ(parse_history_json(pretty), history);
    EXPECT_EQ(serialize_history_json_pretty(History{}), "{\n  \"visits\": []\n}");
}

TEST(HistoryJson, OneBadVisitMakesTheWholeFileUnreadable) {
    const std::string good = R"({"placeId":1,"jobId":"a","kind":"public","joinedAt":"2024-01-01T00:00:00Z"})";
    // Each bad visit follows a good one, so a refusal can't come from the bad visit being first in
    // the list.
    auto with = [&](std::string visit_json) { return R"({"visits":[)" + good + "," + visit_json + "]}"; };
    const std::vector<std::pair<std::string, std::string>> unreadable = {
        {"byte-order mark", "\xEF\xBB\xBF" + with(good)},
        {"repeated key", with(R"({"placeId":1,"placeId":1,"jobId":"a","kind":"public","joinedAt":"2024-01-01T00:00:00Z"})")},
        {"repeated visits", R"({"visits":[],"visits":[]})"},
        {"kind in capitals", with(R"({"placeId":1,"jobId":"a","kind":"Public","joinedAt":"2024-01-01T00:00:00Z"})")},
        {"pinned null", with(R"({"placeId":1,"jobId":"a","kind":"public","joinedAt":"2024-01-01T00:00:00Z","pinned":null})")},
        {"negative place", with(R"({"placeId":-1,"jobId":"a","kind":"public","joinedAt":"2024-01-01T00:00:00Z"})")},
        {"fractional place", with(R"({"placeId":1.5,"jobId":"a","kind":"public","joinedAt":"2024-01-01T00:00:00Z"})")},
        {"place as text", with(R"({"placeId":"1","jobId":"a","kind":"public","joinedAt":"2024-01-01T00:00:00Z"})")},
        {"no job", with(R"({"placeId":1,"kind":"public","joinedAt":"2024-01-01T00:00:00Z"})")},
        {"null job", with(R"({"placeId":1,"jobId":null,"kind":"public","joinedAt":"2024-01-01T00:00:00Z"})")},
        {"bad time", with(R"({"placeId":1,"jobId":"a","kind":"public","joinedAt":"yesterday"})")},
        {"trailing text", with(good) + " x"},
        {"second object", with(good) + "{}"},
        {"visits not a list", R"({"visits":{}})"},
        {"not json", "visits"},
        {"empty", ""},
    };
    for (const auto& [label, text] : unreadable) EXPECT_FALSE(parse_history_json(text)) << label;

    Visit expected;
    expected.place_id = 1;
    expected.job_id = "a";
    expected.joined_at = util::from_civil({2024, 1, 1, 0, 0, 0, 0});
    // Accepted forms: an empty object, surrounding white space, a trailing line feed, unknown keys
    // such as "version" and "extra", and an explicit null leftAt. 02:00 at +02:00 is midnight UTC,
    // the same instant as expected.joined_at.
    const std::vector<std::pair<std::string, History>> readable = {
        {"{}", History{}},
        {R"( {"visits":[]} )", History{}},
        {"{\"visits\":[" + good + "]}\n", History{{expected}}},
        {R"({"version":3,"visits":[{"extra":[1],"placeId":1,"jobId":"a","kind":"public","joinedAt":"2024-01-01T02:00:00+02:00","leftAt":null}]})",
         History{{expected}}},
    };
    for (const auto& [text, history] : readable) EXPECT_EQ(parse_history_json(text), history) << text;
}

TEST(RecordVisit, ReopensTheSameJobAndPlaceAtTheFrontKeepingItsDetails) {
    Visit known = visit("job", 1818, true);
    known.name = "Crossroads";
    known.location = "Ashburn, US";
    known.kind = roblox::ServerKind::Public;
    known.universe_id = 5;
    std::vector<Visit> visits = {visit("a"), known, visit("b")};
    // The join's universe 6 is ignored because the stored visit already has 5. Only joined_at
    // changes, left_at is cleared, and the visit moves from the middle of the list to the front.
    record_visit(visits, join("job", 1818, kT0 + 1h, 6));
    ASSERT_EQ(jobs(visits), (std::vector<std::string>{"job", "a", "b"}));
    Visit reopened = known;
    reopened.joined_at = kT0 + 1h;
    reopened.left_at.reset();
    EXPECT_EQ(visits[0], reopened);  // universe, kind, name, location and pin kept

    // The same job in another place is another visit.
    record_visit(visits, join("job", 1819, kT0 + 2h));
    ASSERT_EQ(jobs(visits), (std::vector<std::string>{"job", "job", "a", "b"}));
    EXPECT_EQ(visits[0].place_id, 1819u);
    EXPECT_EQ(visits[0].kind, roblox::ServerKind::Private);
    EXPECT_FALSE(visits[0].name);
    EXPECT_EQ(visits[1], reopened);

    // A reopened visit without a universe takes the session's.
    visits[3].universe_id.reset();
    record_visit(visits, join("b", 1, kT0 + 3h, 9));
    EXPECT_EQ(visits[0].universe_id, std::optional<uint64_t>(9));
}

TEST(RecordVisit, KeepsEveryPinAndTheTwoHundredUnpinnedNearestTheFront) {
    std::vector<Visit> visits;
    // i % 50 == 7 pins i = 7, 57, 107 and 157, which leaves 199 unpinned out of 203.
    for (int i = 0; i < 203; ++i) visits.push_back(visit("u" + std::to_string(i), 1, i % 50 == 7));
    // Pinned: u7, u57, u107, u157; 199 unpinned.
    record_visit(visits, join("new", 1, kT0));
    // 200 unpinned still fit.
    EXPECT_EQ(visits.size(), 204u);
    // This join makes 201 unpinned, so the farthest one, u202, goes and the size stays 204.
    record_visit(visits, join("newer", 1, kT0));
    ASSERT_EQ(visits.size(), 204u);
    EXPECT_EQ(visits.front().job_id, "newer");
    EXPECT_EQ(visits.back().job_id, "u201");  // u202 went
    size_t pinned = 0, unpinned = 0;
    for (const auto& v : visits) (v.pinned ? pinned : unpinned)++;
    EXPECT_EQ(pinned, 4u);
    EXPECT_EQ(unpinned, 200u);

    // Pins past the 200 unpinned stay where they are.
    std::vector<Visit> tail_pins;
    for (int i = 0; i < 200; ++i) tail_pins.push_back(visit("u" + std::to_string(i)));
    tail_pins.push_back(visit("p", 1, true));
    tail_pins.push_back(visit("last"));
    record_visit(tail_pins, join("new", 1, kT0));
    EXPECT_EQ(jobs(tail_pins).back(), "p");
    EXPECT_EQ(tail_pins.size(), 201u);
}

TEST(RecordVisit, AnUnpinnedVisitBeyondTheLimitWaitsForTheNextJoin) {
    std::vector<Visit> visits;
    for (int i = 0; i < 200; ++i) visits.push_back(visit("u" + std::to_string(i)));
    // A visit pinned and then unpinned in place counts again as unpinned, making 201. The next
    // join brings the count to 202 and trims to 200, dropping "old" and u199, so u198 ends the
    // list.
    visits.push_back(visit("old", 1, true));
    visits.back().pinned = false;  // unpinned by the user: nothing is trimmed yet
    EXPECT_EQ(visits.size(), 201u);
    record_visit(visits, join("new", 1, kT0));
    ASSERT_EQ(visits.size(), 200u);
    EXPECT_EQ(visits.front().job_id, "new");
    EXPECT_EQ(visits.back().job_id, "u198");
}

TEST(CloseOpenVisit, ClosesOnlyTheFirstVisitOfTheJobWhenOpen) {
    std::vector<Visit> visits = {visit("x"), visit("job"), visit("job")};
    visits[1].left_at.reset();
    visits[2].left_at.reset();
    // Job ids compare with case, so "JOB" closes neither open visit.
    close_open_visit(visits, "JOB", kT0 + 5h);  // case matters
    EXPECT_FALSE(visits[1].left_at);
    close_open_visit(visits, "job", kT0 + 5h);
    EXPECT_EQ(visits[1].left_at, kT0 + 5h);
    EXPECT_FALSE(visits[2].left_at);
    close_open_visit(visits, "job", kT0 + 6h);  // the first is closed already: nothing changes
    EXPECT_EQ(visits[1].left_at, kT0 + 5h);
    EXPECT_FALSE(visits[2].left_at);

    // The call returns true here because visits[2] was still open, and false once no visit is.
    // visits[0] was already closed and keeps its leave time.
    EXPECT_TRUE(close_all_open_visits(visits, kT0 + 7h));
    EXPECT_EQ(visits[0].left_at, kT0 + 60s);
    EXPECT_EQ(visits[2].left_at, kT0 + 7h);
    EXPECT_FALSE(close_all_open_visits(visits, kT0 + 8h));
}

}  // namespace
}  // namespace corvyn::history
