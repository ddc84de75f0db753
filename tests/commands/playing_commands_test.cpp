#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "support/file_faults.h"
#include "support/state_fixture.h"

namespace corvyn::commands {
namespace {

using Json = nlohmann::json;
using testing::StateFixture;

// Three visits, newest first. The first and third share jobId dup and only the third is pinned, so
// pinning and removal by job can be seen.
const std::string kSeeded =
    R"({"visits":[)"
    R"({"placeId":1,"universeId":null,"jobId":"dup","kind":"public","name":null,"creator":null,"iconUrl":null,"location":null,"joinedAt":"2024-01-03T00:00:00Z","leftAt":null,"pinned":false},)"
    R"({"placeId":2,"universeId":null,"jobId":"other","kind":"private","name":null,"creator":null,"iconUrl":null,"location":null,"joinedAt":"2024-01-02T00:00:00Z","leftAt":null,"pinned":false},)"
    R"({"placeId":3,"universeId":null,"jobId":"dup","kind":"public","name":null,"creator":null,"iconUrl":null,"location":null,"joinedAt":"2024-01-01T00:00:00Z","leftAt":null,"pinned":true}]})";

struct HistoryCommands : ::testing::Test {
    // The fixture is built with false and loaded only after history.json is written, so the load
    // picks up the seeded list.
    HistoryCommands() : f(false) {
        testing::write_text(f.folders().config / "history.json", kSeeded);
        f.load();
        // Logging is started so the clear step's log line can be found with tail_logs.
        core::init_logging(f.dir / "logs", core::LogLevel::Info);
    }
    Json visits(const std::string& reply) { return Json::parse(reply)["visits"]; }
    Json file() { return Json::parse(testing::read_text(f.folders().config / "history.json")); }
    StateFixture f;
};

TEST_F(HistoryCommands, PinRemoveAndClearSaveAnnounceAndReply) {
    struct Step {
        std::string command, args;
        std::vector<std::string> jobs;
        std::vector<bool> pins;
    };
    // Pinning dup pins both of its visits. An unknown job, or DUP in another letter case, matches
    // nothing yet still succeeds. Removing dup drops both visits.
    const std::vector<Step> steps = {
        {"history_get", "{}", {"dup", "other", "dup"}, {false, false, true}},
        {"history_pin", R"({"jobId":"dup","pinned":true})", {"dup", "other", "dup"}, {true, false, true}},
        {"history_pin", R"({"jobId":"nobody","pinned":false})", {"dup", "other", "dup"}, {true, false, true}},
        {"history_pin", R"({"jobId":"DUP","pinned":false})", {"dup", "other", "dup"}, {true, false, true}},
        {"history_remove", R"({"jobId":"dup"})", {"other"}, {false}},
        {"history_remove", R"({"jobId":"nobody"})", {"other"}, {false}},
        {"history_clear", "{}", {}, {}},
    };
    size_t announced = 0;
    for (const auto& step : steps) {
        auto answer = f.call(step.command, step.args);
        ASSERT_TRUE(answer.ok) << step.command << " " << answer.json;
        Json got = visits(answer.json);
        ASSERT_EQ(got.size(), step.jobs.size()) << step.command << step.args;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i]["jobId"], step.jobs[i]) << step.command << step.args;
            EXPECT_EQ(got[i]["pinned"], step.pins[i]) << step.command << step.args;
        }
        // Only history_get stays silent; every change step, even one that matched nothing,
        // announces once.
        if (step.command == "history_get") continue;
        ++announced;
        const auto events = f.events.named("history://changed");
        ASSERT_EQ(events.size(), announced) << step.command << step.args;
        EXPECT_EQ(events.back().payload, answer.json);
        EXPECT_EQ(file()["visits"], got) << step.command << step.args;
    }
    EXPECT_EQ(f.call("history_get").json, R"({"visits":[]})");
    bool logged = false;
    for (const auto& entry : core::tail_logs(400))
        logged |= entry.area == "commands" && entry.msg == "Cleared the recent games list";
    EXPECT_TRUE(logged);
}

TEST_F(HistoryCommands, AFailedSaveRepliesTheProblemSendsNothingAndKeepsTheChange) {
    {
        // FileFaults is scoped to this block, so only the remove's write fails.
        testing::FileFaults faults;
        faults.fail(util::FileOp::Write, "history.json", util::IoKind::StorageFull);
        auto answer = f.call("history_remove", R"({"jobId":"other"})");
        ASSERT_FALSE(answer.ok);
        const Json problem = Json::parse(answer.json);
        EXPECT_EQ(problem["code"], "io");
        EXPECT_EQ(problem["what"], "Couldn't save the recent games list.");
    }
    EXPECT_TRUE(f.events.named("history://changed").empty());
    // The file on disk keeps the seeded bytes, while memory keeps the removal, as the two
    // remaining visits show.
    EXPECT_EQ(testing::read_text(f.folders().config / "history.json"), kSeeded);
    EXPECT_EQ(visits(f.call("history_get").json).size(), 2u);
}

TEST(PlayingCommands, GetAnswersNowPlayerAndEndedAndDismissClearsTheCard) {
    StateFixture f;
    EXPECT_EQ(f.call("playing_get").json, R"({"now":null,"player":null,"ended":null})");
    // Player id 7 is enough for playing_get to build the profile URL; the card's unset fields come
    // back as null, public and zero.
    f.state->play.player_id.set(7);
    playing::Ended card;
    card.place_id = 1818;
    card.job_id = "j";
    card.at = util::from_civil({2024, 1, 1, 0, 0, 0, 0});
    f.state->play.ended.set(card);
    EXPECT_EQ(f.call("playing_get").json,
              R"({"now":null,"player":{"id":7,"info":null,"profileUrl":"https://www.roblox.com/users/7/profile"},)"
              R"("ended":{"placeId":1818,"universeId":null,"jobId":"j","kind":"public","name":null,"iconUrl":null,)"
              R"("joinUrl":null,"playedSecs":0,"at":"2024-01-01T00:00:00Z"}})");
    EXPECT_EQ(f.call("playing_dismiss_end").json, "null");
    EXPECT_EQ(f.call("playing_dismiss_end").json, "null");
    EXPECT_EQ(f.events.named("roblox://ended").size(), 1u);
    EXPECT_EQ(Json::parse(f.call("playing_get").json)["ended"], Json());
}

}  // namespace
}  // namespace corvyn::commands
