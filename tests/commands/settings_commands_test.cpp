#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "config/settings_load.h"
#include "support/file_faults.h"
#include "support/state_fixture.h"

namespace corvyn::commands {
namespace {

using nlohmann::json;
using testing::StateFixture;

// Full problem object expected for validation refusals; only "what" and "fix" vary between
// commands.
json invalid_input(std::string_view what, std::string_view fix) {
    return json{{"code", "invalid_input"},
                {"title", "That value can't be used"},
                {"what", what},
                {"why", "The value didn't pass validation."},
                {"fix", fix},
                {"details", nullptr},
                {"actions", json::array({{{"kind", "openLogs"}}})}};
}

TEST(GamesProfileSet, SetsAndClearsTheMappingAndRefusesUnknownGamesAndProfiles) {
    StateFixture f;
    // A 20-digit id is accepted, while the same id with a 21st digit is refused.
    const std::string twenty(20, '9');
    struct Case {
        json args;
        std::optional<json> refusal;
        json profiles;  // games.profiles afterwards
    };
    const json unknown_game = invalid_input("That game can't be identified.", "Open the game's page and try again.");
    const json unknown_profile = invalid_input("That profile doesn't exist any more.", "Pick another profile.");
    // Order matters: each case expects the mapping left by those before it, and every refusal
    // expects it unchanged. Keys are refused for an empty id, a non-digit suffix, 21 digits, a
    // capitalised prefix and a leading space. Profile ids are matched case-sensitively, so
    // "Quality" is unknown.
    const Case cases[] = {
        {{{"key", "place:0"}, {"profile", "quality"}}, std::nullopt, {{"place:0", "quality"}}},
        {{{"key", "universe:" + twenty}, {"profile", "balanced"}}, std::nullopt,
         {{"place:0", "quality"}, {"universe:" + twenty, "balanced"}}},
        {{{"key", "place:0"}, {"profile", "balanced"}}, std::nullopt,
         {{"place:0", "balanced"}, {"universe:" + twenty, "balanced"}}},
        {{{"key", "place:0"}, {"profile", nullptr}}, std::nullopt, {{"universe:" + twenty, "balanced"}}},
        // Clearing a key that has no mapping still saves and announces.
        {{{"key", "place:12"}}, std::nullopt, {{"universe:" + twenty, "balanced"}}},
        {{{"key", "place:"}, {"profile", "quality"}}, unknown_game, {{"universe:" + twenty, "balanced"}}},
        {{{"key", "place:12a"}, {"profile", "quality"}}, unknown_game, {{"universe:" + twenty, "balanced"}}},
        {{{"key", "universe:" + twenty + "1"}}, unknown_game, {{"universe:" + twenty, "balanced"}}},
        {{{"key", "Place:12"}}, unknown_game, {{"universe:" + twenty, "balanced"}}},
        {{{"key", " place:12"}}, unknown_game, {{"universe:" + twenty, "balanced"}}},
        {{{"key", "place:12"}, {"profile", "Quality"}}, unknown_profile, {{"universe:" + twenty, "balanced"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const size_t events = f.events.named("settings://changed").size();
        auto answer = f.call("games_profile_set", c.args.dump());
        // Read after every call, refusals included, to prove the saved mapping matches what is
        // expected.
        const json stored = json::parse(testing::read_text(config::settings_file_path(f.folders().config)));
        if (c.refusal) {
            ASSERT_FALSE(answer.ok);
            EXPECT_EQ(json::parse(answer.json), *c.refusal);
            EXPECT_EQ(f.events.named("settings://changed").size(), events);
        } else {
            ASSERT_TRUE(answer.ok) << answer.json;
            EXPECT_EQ(json::parse(answer.json)["games"]["profiles"], c.profiles);
            auto changed = f.events.named("settings://changed");
            ASSERT_EQ(changed.size(), events + 1);
            // The event payload is compared as text, so it must be exactly the reply string.
            EXPECT_EQ(changed.back().payload, answer.json);
        }
        EXPECT_EQ(stored["games"]["profiles"], c.profiles);
    }
}

// A failed rename of settings.json refuses the command and sends no event, but the in-memory
// settings still hold the new mapping.
TEST(GamesProfileSet, AFailedSaveKeepsTheChangeAndSendsNothing) {
    StateFixture f;
    testing::FileFaults faults;
    faults.fail(util::FileOp::Rename, "settings.json");
    auto answer = f.call("games_profile_set", R"({"key":"place:5","profile":"quality"})");
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(json::parse(answer.json)["what"], "Couldn't save your settings.");
    EXPECT_TRUE(f.events.named("settings://changed").empty());
    // at() throws if the mapping was not kept, which fails the test.
    EXPECT_EQ(f.state->settings->snapshot().games.profiles.at("place:5"), "quality");
}

// Surrounding and inner spaces and lowercase keys are accepted. Each refusal wraps the parser's
// message in a fixed prefix and a final period, with the same fix text.
TEST(ShortcutCheck, AcceptsAUsableHotkeyAndExplainsTheRest) {
    StateFixture f;
    struct Case {
        const char* shortcut;
        const char* message;  // null: accepted
    };
    const Case cases[] = {
        {"Ctrl+Shift+S", nullptr},
        {" alt + f9 ", nullptr},
        {"", "no keys"},
        {"   ", "no keys"},
        {"F9", "a hotkey needs Ctrl, Alt, Shift or the Windows key"},
        {"Ctrl+", "Found empty token while parsing hotkey: Ctrl+"},
        {"Ctrl+Shift", "Invalid hotkey format: \"Ctrl+Shift\", an hotkey should have the modifiers first "
                       "and only one main key, for example: \"Shift + Alt + K\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shortcut);
        auto answer = f.call("shortcut_check", json{{"shortcut", c.shortcut}}.dump());
        if (!c.message) {
            EXPECT_TRUE(answer.ok);
            EXPECT_EQ(answer.json, "null");
            continue;
        }
        ASSERT_FALSE(answer.ok);
        EXPECT_EQ(json::parse(answer.json),
                  invalid_input(std::string("That hotkey can't be used: ") + c.message + ".",
                                "Hold Ctrl, Alt or Shift and press a key."));
    }
    // Checking never registers or saves anything, so no event is recorded across all cases.
    EXPECT_TRUE(f.events.events().empty()) << "nothing is registered or saved";
}

}  // namespace
}  // namespace corvyn::commands
