/*
 * Tests loading and saving the recent games history file. A file that can't be read is moved aside
 * under a history.unreadable- name, with one notice and one log warning. If it can't be moved, the
 * load marks it as kept, and later saves leave it alone. A failed save warns when quiet or returns
 * an io problem when asked for. It keeps the change in memory, so the next good save writes it and
 * announces it once.
 */
#include "playing/history_store.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/play_wiring.h"
#include "core/logging.h"
#include "support/file_faults.h"
#include "support/play_fixture.h"
#include "support/state_fixture.h"

namespace corvyn::playing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::FileFaults;
using testing::PlayFixture;
using testing::StateFixture;

// Returns the messages of the last 400 log entries at the given level.
std::vector<std::string> log_messages(std::string_view level) {
    std::vector<std::string> out;
    for (const auto& entry : core::tail_logs(400))
        if (entry.level == level) out.push_back(entry.msg);
    return out;
}

// Lists the files in the config folder that a damaged history was moved to.
std::vector<fs::path> set_aside_files(const fs::path& config) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(config))
        if (entry.path().filename().string().starts_with("history.unreadable-")) out.push_back(entry.path());
    return out;
}

const std::string kOneVisit =
    R"({"visits":[{"placeId":1818,"universeId":null,"jobId":"job-a","kind":"public","name":null,)"
    R"("creator":null,"iconUrl":null,"location":null,"joinedAt":"2024-01-01T00:00:00Z","leftAt":null,"pinned":true}]})";

TEST(HistoryLoad, ADamagedFileIsSetAsideWithANoticeAndAReadableOneLoads) {
    struct Case {
        std::string label;
        std::string text;
        size_t visits;
        bool set_aside;
    };
    // Refused: a leading byte-order mark, a kind in capitals, and text after the JSON. An empty
    // object loads as no visits and, like a readable file, stays in place unchanged.
    const std::vector<Case> cases = {
        {"byte-order mark", "\xEF\xBB\xBF" + kOneVisit, 0, true},
        {"kind in capitals", R"({"visits":[{"placeId":1,"jobId":"a","kind":"Public","joinedAt":"2024-01-01T00:00:00Z"}]})", 0, true},
        {"trailing text", kOneVisit + "]", 0, true},
        {"empty object", "{}", 0, false},
        {"one visit", kOneVisit, 1, false},
    };
    for (const auto& c : cases) {
        // Each round gets a fresh fixture and log, so the single warning and set-aside file
        // checked belong to that case alone.
        StateFixture f(false);
        core::init_logging(f.dir / "logs", core::LogLevel::Info);
        const fs::path config = f.folders().config;
        testing::write_text(config / "history.json", c.text);
        f.load();
        EXPECT_EQ(f.state->play.history.list.get().visits.size(), c.visits) << c.label;
        const auto aside = set_aside_files(config);
        const auto notices = app::take_notices(*f.state);
        if (c.set_aside) {
            ASSERT_EQ(aside.size(), 1u) << c.label;
            // The moved file keeps the damaged text byte for byte, and history.json itself is
            // gone.
            EXPECT_EQ(testing::read_text(aside[0]), c.text) << c.label;
            EXPECT_FALSE(fs::exists(config / "history.json")) << c.label;
            EXPECT_EQ(notices, std::vector<std::string>{"Corvyn couldn't read history.json, so it started "
                                                        "without it. The old file was kept next to the new one."})
                << c.label;
            const auto warnings = log_messages("WARN");
            ASSERT_EQ(warnings.size(), 1u) << c.label;
            EXPECT_TRUE(warnings[0].starts_with("history.json was unreadable (")) << warnings[0];
            EXPECT_TRUE(warnings[0].ends_with("); starting without it")) << warnings[0];
        } else {
            EXPECT_TRUE(aside.empty()) << c.label;
            EXPECT_TRUE(notices.empty()) << c.label;
            EXPECT_EQ(testing::read_text(config / "history.json"), c.text) << c.label;
        }
    }
}

TEST(HistoryLoad, ADamagedFileThatCantBeMovedIsNeverWrittenOver) {
    // From the program's start to its saves: the load keeps the file for the whole run.
    StateFixture f(false);
    const fs::path file = f.folders().config / "history.json";
    testing::write_text(file, "{broken");
    {
        FileFaults faults;
        faults.fail(util::FileOp::Rename, "history.json", util::IoKind::ResourceBusy);
        // The rename that would move the damaged file aside fails as busy, so the file stays where
        // it is.
        f.load();
    }
    // The faults are lifted before the saves, so the refusals below come from this mark set during
    // the load, not from a failing write.
    ASSERT_TRUE(f.state->play.history.kept_file);
    f.state->play.history.list.with([](history::History& h) { h.visits.push_back(history::Visit{}); });
    save_history_quietly(app::play_context(*f.state, nullptr));
    auto saved = save_history_file(app::play_context(*f.state, nullptr));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, "io");
    EXPECT_EQ(testing::read_text(file), "{broken");
}

TEST(HistorySave, FailuresWarnOrReplyAProblemAndKeepTheChange) {
    PlayFixture f;
    core::init_logging(f.dir / "logs", core::LogLevel::Info);
    const fs::path file = f.config_dir / "history.json";
    history::Visit visit;
    visit.job_id = "kept";
    f.play.history.list.with([&](history::History& h) { h.visits.push_back(visit); });
    {
        FileFaults faults;
        faults.fail(util::FileOp::Write, "history.json", util::IoKind::StorageFull);
        // The quiet save reports its failure only through one log warning.
        save_history_quietly(f.context());
        const auto warnings = log_messages("WARN");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("Couldn't save the recent games list: ")) << warnings[0];

        auto saved = save_history_file(f.context());
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().code, "io");
        EXPECT_EQ(saved.error().what, "Couldn't save the recent games list.");
        // A failed save announces no change and creates no file.
        EXPECT_TRUE(f.events.named("history://changed").empty());
        EXPECT_FALSE(fs::exists(file));
    }
    // With the faults gone, the visit is still in memory, and the next save writes it.
    EXPECT_EQ(f.play.history.list.get().visits.size(), 1u);
    auto saved = save_history_file(f.context());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->visits.size(), 1u);
    const std::string text = testing::read_text(file);
    EXPECT_EQ(text, history::serialize_history_json_pretty(*saved));
    EXPECT_NE(text.back(), '\n');
    const auto events = f.events.named("history://changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, history::serialize_history_json(*saved));
}

}  // namespace
}  // namespace corvyn::playing
