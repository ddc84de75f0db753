/*
 * Tests the tray: its status line, the choice of recent games, the launch target of a recent
 * visit, the menu the app builds in a headless shell, and what each menu click does. `visit` and
 * `played` build the tray's and the history's visit records, and `jobs` reduces a pick to its job
 * ids for comparison. The `Tray` fixture runs `setup_app` once and clears the recorded operations,
 * so each test sees only what its own clicks and rebuilds caused. The `TrayLaunches` tests drive a
 * `FakeProcessLaunch` and read the arguments of the process it started.
 */
#include "app/tray.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/window_rules.h"
#include "commands/commands.h"
#include "commands/dispatcher.h"
#include "core/logging.h"
#include "profiles/store.h"
#include "session/launch_status.h"
#include "shell/headless.h"
#include "support/launch_fixture.h"
#include "support/state_fixture.h"

namespace corvyn::app {
namespace {

using session::ServerKind;

// The kind defaults to public, the only kind whose job id reaches the launch target, as
// `RecentVisitTarget` shows.
TrayVisit visit(std::string job, uint64_t place, std::optional<uint64_t> universe,
                std::optional<std::string> name, ServerKind kind = ServerKind::Public) {
    return TrayVisit{std::move(job), place, universe, std::move(name), kind};
}

// Sets the same fields as `visit`, one by one, on a `history::Visit` for the state's history list.
history::Visit played(std::string job, uint64_t place, std::optional<uint64_t> universe,
                      std::optional<std::string> name, ServerKind kind = ServerKind::Public) {
    history::Visit v;
    v.job_id = std::move(job);
    v.place_id = place;
    v.universe_id = universe;
    v.name = std::move(name);
    v.kind = kind;
    return v;
}

std::vector<std::string> jobs(const std::vector<TrayVisit>& visits) {
    std::vector<std::string> out;
    for (const auto& v : visits) out.push_back(v.job_id);
    return out;
}

TEST(TrayStatusText, NamesTheProfileAndWhetherRobloxRuns) {
    // The idle text adds `profile` after the name and the running text doesn't; both join their
    // parts with a middle dot.
    EXPECT_EQ(tray_status_text(false, "Balanced"), "Ready \u00b7 Balanced profile");
    EXPECT_EQ(tray_status_text(true, "Balanced"), "Roblox is running \u00b7 Balanced");
}

TEST(PickRecentGames, KeepsTheNewestNamedVisitOfEachGameUpToSix) {
    // Ten visits of a single game, then eight different games: the first list collapses to its
    // first visit and the second is cut at six.
    std::vector<TrayVisit> same_game;
    for (int i = 0; i < 10; ++i) same_game.push_back(visit("j" + std::to_string(i), 7, 70, "Obby"));
    std::vector<TrayVisit> eight_games;
    for (uint64_t i = 0; i < 8; ++i) eight_games.push_back(visit("g" + std::to_string(i), 100 + i, 200 + i, "Game"));
    struct Case {
        const char* name;
        std::vector<TrayVisit> visits;
        std::vector<std::string> picked;
    };
    // A game is keyed by its universe when there is one and by its place otherwise, in one shared
    // key space. A universe of 42 therefore matches the earlier place 42, and `b` is dropped. A
    // nameless visit is skipped without claiming its game, so a later named visit of that game is
    // still picked.
    const Case cases[] = {
        {"empty", {}, {}},
        {"ten visits of one game", same_game, {"j0"}},
        {"eight games", eight_games, {"g0", "g1", "g2", "g3", "g4", "g5"}},
        {"nameless skipped", {visit("a", 1, 10, std::nullopt), visit("b", 2, 20, "Two")}, {"b"}},
        {"all nameless", {visit("a", 1, 10, std::nullopt), visit("b", 2, 20, std::nullopt)}, {}},
        {"same place, no universe", {visit("a", 5, std::nullopt, "P"), visit("b", 5, std::nullopt, "P")}, {"a"}},
        {"universe equal to an earlier place", {visit("a", 42, std::nullopt, "P"), visit("b", 9, 42, "U")}, {"a"}},
        {"a nameless visit doesn't count its game", {visit("a", 1, 10, std::nullopt), visit("b", 1, 10, "Named")}, {"b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jobs(pick_recent_games(c.visits)), c.picked);
    }
}

TEST(RecentVisitTarget, JoinsThePublicServerAndOnlyThePlaceOfOthers) {
    const std::string job = "0a1b2c3d-0000-4000-8000-00000000abcd";
    const std::vector<TrayVisit> visits = {visit(job, 11, 1, "Pub"), visit("priv", 22, 2, "Priv", ServerKind::Private),
                                           visit("res", 33, 3, "Res", ServerKind::Reserved)};
    // A public visit carries its job id into the target. Private and reserved visits give the
    // place alone, with every other field empty.
    auto pub = recent_visit_target(visits, job);
    ASSERT_TRUE(pub);
    EXPECT_EQ(*pub, roblox::LaunchTarget(roblox::ExperienceTarget{11, job, std::nullopt, std::nullopt}));
    EXPECT_EQ(*recent_visit_target(visits, "priv"),
              roblox::LaunchTarget(roblox::ExperienceTarget{22, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(*recent_visit_target(visits, "res"),
              roblox::LaunchTarget(roblox::ExperienceTarget{33, std::nullopt, std::nullopt, std::nullopt}));
    // Job ids match case-sensitively; no match gives no target.
    EXPECT_FALSE(recent_visit_target(visits, "PRIV"));
}

struct Tray : ::testing::Test {
    testing::StateFixture f;
    shell::HeadlessShell shell;

    void SetUp() override {
        core::init_logging(f.dir / "logs", core::LogLevel::Info);
        // `setup_app` builds the tray and its menu; clearing afterwards leaves each test only its
        // own operations.
        ASSERT_TRUE(setup_app(*f.state, shell));
        shell.clear_operations();
    }
    std::vector<shell::TrayMenuItem> menu() const { return shell.tray()->menu; }
    // Returns the item with the given id. On a miss it records a failure and returns the first
    // item, so the test can go on.
    const shell::TrayMenuItem& entry(const std::vector<shell::TrayMenuItem>& m, std::string_view id) const {
        for (const auto& item : m)
            if (item.id == id) return item;
        ADD_FAILURE() << "no entry " << id;
        return m.front();
    }
    std::vector<std::string> op_names() const {
        std::vector<std::string> out;
        // Only the `op` name of each recorded operation, without its arguments.
        for (const auto& op : shell.operations()) out.push_back(op.find("op")->text);
        return out;
    }
};

TEST_F(Tray, TheMenuShowsTheStateTheProfilesAndNoRecentGames) {
    auto m = menu();
    std::vector<std::string> ids, texts;
    for (const auto& item : m) {
        ids.push_back(item.id);
        texts.push_back(item.text);
    }
    // Empty ids are separators. The checks below rely on this layout: 0 status, 3 launch, 4
    // recent, 6 profiles, 7 shaders, 8 settings, 10 quit.
    EXPECT_EQ(ids, (std::vector<std::string>{"status", "", "show", "launch", "recent", "", "profiles", "shaders",
                                             "settings", "", "quit"}));
    EXPECT_EQ(texts[0], "Ready \u00b7 Balanced profile");
    EXPECT_FALSE(m[0].enabled);
    EXPECT_EQ(texts[3], "Launch Roblox");
    EXPECT_EQ(texts[6], "Profile: Balanced");
    EXPECT_EQ(texts[8], "Settings\u2026");
    // With an empty history the recent submenu holds one disabled placeholder.
    ASSERT_EQ(m[4].children.size(), 1u);
    EXPECT_EQ(m[4].children[0].id, "recent:none");
    EXPECT_EQ(m[4].children[0].text, "Nothing yet");
    EXPECT_FALSE(m[4].children[0].enabled);
    // The shaders item shows an unchecked mark while shaders are off, and exactly one profile is
    // checked among the profile items.
    EXPECT_EQ(m[7].checked, false);
    int checked = 0;
    for (const auto& p : m[6].children) checked += p.checked.value_or(false) ? 1 : 0;
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(entry(m[6].children, "profile:balanced").checked, true);
    EXPECT_EQ(shell.tray()->tooltip, "Corvyn\nReady \u00b7 Balanced profile");

    // Roblox running, and an active id that names no profile: the first profile's name, no mark.
    f.state->roblox_running = true;
    const std::string first = f.state->profiles.snapshot().profiles.front().name;
    f.state->profiles.modify([](profiles::ProfileStore& s) { s.active = "gone"; });
    rebuild_tray_menu(*f.state, &shell);
    m = menu();
    EXPECT_EQ(m[0].text, "Roblox is running \u00b7 " + first);
    // While `roblox_running` is set, slot 3 holds the rejoin item instead of the launch item.
    EXPECT_EQ(m[3].id, "rejoin");
    EXPECT_EQ(m[3].text, "Restart Roblox and rejoin");
    EXPECT_EQ(m[6].text, "Profile: " + first);
    for (const auto& p : m[6].children) EXPECT_EQ(p.checked, false) << p.id;
    EXPECT_EQ(shell.tray()->tooltip, "Corvyn\nRoblox is running \u00b7 " + first);
}

TEST_F(Tray, RecentGamesComeFromTheHistoryNewestFirst) {
    // The list is newest first. `j-old` repeats the game of `j-new` and `nameless` has no name, so
    // only `j-new` and the private `priv` remain, with ids `visit:` plus the job id and the game
    // names as texts.
    f.state->play.history.list.set(history::History{{
        played("j-new", 1, 10, "Obby"),
        played("nameless", 2, 20, std::nullopt),
        played("j-old", 1, 10, "Obby"),
        played("priv", 3, 30, "Tycoon", ServerKind::Private),
    }});
    rebuild_tray_menu(*f.state, &shell);
    const auto recent = entry(menu(), "recent").children;
    std::vector<std::string> ids, texts;
    for (const auto& item : recent) {
        ids.push_back(item.id);
        texts.push_back(item.text);
        EXPECT_TRUE(item.enabled) << item.id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"visit:j-new", "visit:priv"}));
    EXPECT_EQ(texts, (std::vector<std::string>{"Obby", "Tycoon"}));

    // A history emptied again: back to the one disabled item.
    f.state->play.history.list.set(history::History{});
    rebuild_tray_menu(*f.state, &shell);
    ASSERT_EQ(entry(menu(), "recent").children.size(), 1u);
    EXPECT_EQ(entry(menu(), "recent").children[0].id, "recent:none");
}

// A restore, an import and a reset replace the profiles: the menu names the new active one.
TEST_F(Tray, ARestoreImportOrResetRebuildsTheMenu) {
    // A real dispatcher over the fixture's state and shell, with every command registered, so each
    // command does its full work before the menu is read.
    commands::Dispatcher commands(commands::CommandContext{f.state.get(), &shell}, f.runtime);
    commands::register_all_commands(commands);
    auto call = [&](std::string_view name, std::string args = "{}") {
        auto answer = testing::call_command(commands, name, args);
        EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
        return answer.json;
    };
    // A backup is made first; its id also names the file that the import case reads from the
    // backups folder.
    const std::string id = nlohmann::json::parse(call("backups_create"))["id"].get<std::string>();
    const std::string file = (f.state->folders.backups / (id + ".json")).string();
    const std::pair<std::string, std::string> cases[] = {
        {"backups_restore", R"({"id":")" + id + R"("})"},
        {"backups_import", nlohmann::json{{"path", file}}.dump()},
        {"recovery_reset_settings", "{}"},
    };
    // Each case first switches to Quality and checks that the menu followed. It then runs the
    // command that replaces the profiles, after which the menu, status line and tooltip must name
    // Balanced again.
    for (const auto& [name, args] : cases) {
        SCOPED_TRACE(name);
        call("profiles_set_active", R"({"id":"quality"})");
        ASSERT_EQ(entry(menu(), "profiles").text, "Profile: Quality");
        call(name, args);
        EXPECT_EQ(entry(menu(), "profiles").text, "Profile: Balanced");
        EXPECT_EQ(entry(entry(menu(), "profiles").children, "profile:balanced").checked, true);
        EXPECT_EQ(menu()[0].text, "Ready \u00b7 Balanced profile");
        EXPECT_EQ(shell.tray()->tooltip, "Corvyn\nReady \u00b7 Balanced profile");
    }
}

TEST_F(Tray, ChoosingAProfileSavesAnnouncesAndRebuilds) {
    shell.click_tray_item("profile:quality");
    EXPECT_EQ(f.state->profiles.snapshot().active, "quality");
    EXPECT_NE(testing::read_text(f.folders().config / "profiles.json").find("\"active\": \"quality\""),
              std::string::npos);
    EXPECT_EQ(f.events.named("profiles://changed").size(), 1u);
    EXPECT_EQ(entry(menu(), "profiles").text, "Profile: Quality");
    EXPECT_EQ(entry(entry(menu(), "profiles").children, "profile:quality").checked, true);

    // The same one again still saves and announces; an unknown one only rebuilds.
    shell.click_tray_item("profile:quality");
    EXPECT_EQ(f.events.named("profiles://changed").size(), 2u);
    // Emptied so that the unknown click's work shows alone: only a menu rebuild and a tooltip
    // update, in that order.
    shell.clear_operations();
    shell.click_tray_item("profile:nope");
    EXPECT_EQ(f.state->profiles.snapshot().active, "quality");
    EXPECT_EQ(f.events.named("profiles://changed").size(), 2u);
    EXPECT_EQ(op_names(), (std::vector<std::string>{"tray_menu", "tray_tooltip"}));
}

TEST_F(Tray, ShadersGoesThroughThePatchPathAndBackOnTheSecondChoice) {
    // Each click flips `shaders.enabled`, sends one settings change and rebuilds the menu once, so
    // the check mark follows the setting.
    shell.click_tray_item("shaders");
    EXPECT_TRUE(f.state->settings->snapshot().shaders.enabled);
    EXPECT_EQ(entry(menu(), "shaders").checked, true);
    shell.click_tray_item("shaders");
    EXPECT_FALSE(f.state->settings->snapshot().shaders.enabled);
    EXPECT_EQ(entry(menu(), "shaders").checked, false);
    EXPECT_EQ(f.events.named("settings://changed").size(), 2u);
    EXPECT_EQ(shell.operations_named("tray_menu").size(), 2u);
}

TEST_F(Tray, SettingsShowsTheWindowThenOpensThePage) {
    shell.click_tray_item("settings");
    auto names = op_names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(std::count(names.begin(), names.end(), "show"), 1);
    EXPECT_TRUE(shell.window(kMainWindow)->visible);
    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "app://navigate");
    EXPECT_EQ(events[0].payload, "\"settings\"");
}

TEST_F(Tray, LaunchWhileALaunchRunsOnlyShowsTheWindow) {
    // `try_begin` claims a launch in progress, and the count of status events is noted so that the
    // click can be shown to add none.
    ASSERT_TRUE(f.state->launch.try_begin(f.state->events(), "Checking Roblox"));
    const size_t statuses = f.events.named("launch://status").size();
    shell.click_tray_item("launch");
    EXPECT_TRUE(shell.window(kMainWindow)->visible);
    // The running launch keeps its Preparing state: the click neither restarts nor ends it.
    EXPECT_EQ(f.state->launch.get().state, session::LaunchStatus::State::Preparing);
    EXPECT_EQ(f.events.named("launch://status").size(), statuses);
}

TEST_F(Tray, ARefusedMenuIsLoggedAndTheTooltipStillFollows) {
    // The menu step is refused, so slot 3 keeps the old launch item. The tooltip still shows the
    // running text, so it is set even after the menu failed, and the refusal is logged.
    shell.fail("tray_menu", "menu refused");
    f.state->roblox_running = true;
    rebuild_tray_menu(*f.state, &shell);
    EXPECT_EQ(menu()[3].id, "launch") << "the old menu stays";
    EXPECT_EQ(shell.tray()->tooltip, "Corvyn\nRoblox is running \u00b7 Balanced");
    EXPECT_EQ(core::tail_logs(1).back().msg, "Couldn't rebuild the tray menu: menu refused");
}

}  // namespace
}  // namespace corvyn::app

namespace corvyn::app {
namespace {

// The launches the tray starts, through the real launch entry on an in-memory process table.
TEST(TrayLaunches, RejoinAndRecentGamesStartTheRightTarget) {
    const std::string job = "0a1b2c3d-0000-4000-8000-00000000abcd";
    const std::vector<TrayVisit> visits = {visit(job, 11, 1, "Pub"),
                                           visit("priv-job", 22, 2, "Priv", ServerKind::Private)};
    struct Case {
        std::string item;
        std::vector<std::string> arguments;
    };
    // With nothing being played, `rejoin` and `launch` both start the process with no arguments. A
    // public visit passes a URI with the place and its server's job id, and a private one passes
    // the place only.
    const Case cases[] = {
        {"rejoin", {}},  // nothing being played: Roblox alone
        {"launch", {}},
        {"visit:" + job, {"roblox://placeId=11&gameInstanceId=" + job}},
        {"visit:priv-job", {"roblox://placeId=22"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // A new fake per row, so `started()[0]` is this row's process.
        testing::FakeProcessLaunch l;
        handle_tray_event(*l.f.state, l.f.shell, c.item, visits);
        ASSERT_TRUE(l.wait_for_start());
        EXPECT_EQ(l.processes->started()[0].arguments, c.arguments);
    }
    testing::FakeProcessLaunch l;
    // An id that matches no visit leaves `statuses()` empty: no launch even began.
    handle_tray_event(*l.f.state, l.f.shell, "visit:unknown", visits);
    EXPECT_TRUE(l.f.statuses().empty()) << "no visit has that id: nothing starts";
}

// The menu's handler finds the visit in the state's history, as the shell hands it only the id.
TEST(TrayLaunches, ARecentGameOfTheHistoryLaunches) {
    const std::string job = "0a1b2c3d-0000-4000-8000-00000000abcd";
    struct Case {
        std::string item;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"visit:" + job, {"roblox://placeId=11&gameInstanceId=" + job}},
        {"visit:priv-job", {"roblox://placeId=22"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        testing::FakeProcessLaunch l;
        // The visits exist only in the state's history; `forward_tray_menu_event` receives just
        // the item id and has to find the visit there.
        l.f.state->play.history.list.set(history::History{{
            played(job, 11, 1, "Pub"),
            played("priv-job", 22, 2, "Priv", ServerKind::Private),
        }});
        forward_tray_menu_event(*l.f.state, l.f.shell, c.item);
        ASSERT_TRUE(l.wait_for_start());
        EXPECT_EQ(l.processes->started()[0].arguments, c.arguments);
    }
}

}  // namespace
}  // namespace corvyn::app
