/*
 * Tests the window rules that the core applies to the main window, and the setup step.
 * `FitToSmallScreen` checks the size rule on its own. The `WindowRules` fixture wires a headless
 * shell's window events to `on_window_event`, so the shell's minimise, close and focus requests
 * pass through the app's rules; it then reads the recorded operations, window flags and exit code.
 * `RobloxClosed` runs `handle_roblox_closed` on its own thread against the fixture's manual clock.
 * It counts the threads sleeping on that clock to know when the rule and the setup step's
 * background threads are waiting, and only then advances time.
 */
#include "app/window_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app/app_state.h"
#include "core/logging.h"
#include "platform/processes.h"
#include "shell/headless.h"
#include "support/state_fixture.h"

namespace corvyn::app {
namespace {

using shell::HeadlessShell;
using shell::HeadlessWindow;
using shell::Monitor;
using shell::WindowEventKind;

TEST(FitToSmallScreen, ShrinksOnlyMonitorsBelow1220By800LogicalUnits) {
    struct Case {
        Monitor monitor;
        std::optional<std::pair<double, double>> size;
    };
    // The expected sizes are 94% of the logical width and 92% of the height: 1280 by 720 gives
    // 1203.2 by 662.4. The limits are exclusive, so 1220 by 800 is left alone. An 800 by 600
    // monitor gets its own full size, and 2560 by 1440 at scale 2 counts as 1280 by 720.
    const Case cases[] = {
        {{1280, 720, 1.0}, {{1203.2, 662.4}}},
        {{800, 600, 1.0}, {{800, 600}}},
        {{1366, 768, 1.0}, {{1284.04, 706.56}}},
        {{1536, 864, 1.0}, std::nullopt},
        {{2560, 1440, 2.0}, {{1203.2, 662.4}}},  // 200 % scaling counts as 1280 by 720
        {{1220, 800, 1.0}, std::nullopt},
        {{1219, 1200, 1.0}, {{1145.86, 1104}}},  // narrow only: both sides follow the rule
        {{1920, 1080, 0.0}, std::nullopt},        // a scale that isn't positive is ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.monitor.width_px) + "x" + std::to_string(c.monitor.height_px));
        auto size = fit_to_small_screen(c.monitor);
        // Both must agree on whether a size was returned; the numbers are compared only when one
        // was.
        ASSERT_EQ(size.has_value(), c.size.has_value());
        if (!size) continue;
        EXPECT_NEAR(size->width, c.size->first, 1e-9);
        EXPECT_NEAR(size->height, c.size->second, 1e-9);
    }
}

// A loaded state and a headless shell whose window events go to the core's rules, as `run` wires
// them.
struct WindowRules : ::testing::Test {
    testing::StateFixture fx;
    HeadlessShell shell;

    void SetUp() override {
        wire(shell);
        // As after the setup step on a desktop with a tray host.
        ASSERT_TRUE(shell.create_tray(shell::TrayConfig{}));
        shell.clear_operations();
    }
    void wire(HeadlessShell& s) {
        shell::ShellHooks hooks;
        // Every window event the shell raises goes to `on_window_event` with the fixture's state,
        // so the test's shell calls exercise the real rules.
        hooks.window_event = [this](shell::Shell& sh, shell::WindowEvent& e) { on_window_event(*fx.state, sh, e); };
        s.set_hooks(std::move(hooks));
    }
    void set_general(const std::function<void(config::General&)>& change) {
        // Applies `change` to the general settings through the settings' `update` callback.
        fx.state->settings->update([&](config::Settings& s) { change(s.general); });
    }
    void set_main(HeadlessWindow w) { shell.set_window(kMainWindow, w); }
    // Returns a copy, so read it again after each action rather than holding on to it.
    HeadlessWindow main() { return *shell.window(kMainWindow); }
};

// Routes the log to a folder of the test so the ring holds what the rules log.
void start_logging(const testing::StateFixture& fx) { core::init_logging(fx.dir / "logs", core::LogLevel::Info); }

// Searches the last 400 log entries for one with exactly this area and message.
bool logged(std::string_view area, std::string_view msg) {
    for (const auto& entry : core::tail_logs(400))
        if (entry.area == area && entry.msg == msg) return true;
    return false;
}

// A window as a user sees it: visible, focused and 1180 by 760.
HeadlessWindow shown_window() {
    HeadlessWindow w;
    w.visible = true;
    w.focused = true;
    w.width = 1180;
    w.height = 760;
    return w;
}

TEST_F(WindowRules, SetupFitsTheWindowToASmallMonitorAndCentresIt) {
    shell.set_monitor(Monitor{1280, 720, 1.0});
    ASSERT_TRUE(setup_app(*fx.state, shell));
    // A 1280 by 720 monitor gives exactly one `set_size` with the fitted 1203.2 by 662.4, then one
    // `center`.
    auto sized = shell.operations_named("set_size");
    ASSERT_EQ(sized.size(), 1u);
    EXPECT_NEAR(sized[0].find("width")->number, 1203.2, 1e-6);
    EXPECT_NEAR(sized[0].find("height")->number, 662.4, 1e-6);
    EXPECT_EQ(shell.operations_named("center").size(), 1u);

    // The same state is set up again on new shells: a large monitor needs neither resizing nor
    // centring.
    HeadlessShell large;
    large.set_monitor(Monitor{1536, 864, 1.0});
    ASSERT_TRUE(setup_app(*fx.state, large));
    EXPECT_TRUE(large.operations_named("set_size").empty());
    EXPECT_TRUE(large.operations_named("center").empty());

    HeadlessShell unknown;
    unknown.set_monitor(std::nullopt);
    EXPECT_TRUE(setup_app(*fx.state, unknown));  // no monitor: the step is skipped
    EXPECT_TRUE(unknown.operations_named("set_size").empty());
}

TEST_F(WindowRules, SetupTakesTheDisplaysRefreshRateFromTheWindowsMonitor) {
    struct Case {
        std::optional<Monitor> monitor;
        std::optional<std::uint32_t> before;
        std::optional<std::uint32_t> after;
    };
    // A reported rate replaces any earlier value, and 1 Hz is not stored. An unknown rate or a
    // missing monitor keeps the value the state already had.
    const Case cases[] = {
        {Monitor{1920, 1080, 1.0, 144}, std::nullopt, 144u},
        {Monitor{1920, 1080, 1.0, 60}, 75u, 60u},
        {Monitor{1920, 1080, 1.0, 1}, std::nullopt, std::nullopt},  // 1 Hz is no rate
        {Monitor{1920, 1080, 1.0, std::nullopt}, 75u, 75u},         // the display doesn't tell
        {std::nullopt, 75u, 75u},                                      // no monitor
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.monitor && c.monitor->refresh_hz ? std::to_string(*c.monitor->refresh_hz) : "none");
        HeadlessShell s;
        s.set_monitor(c.monitor);
        fx.state->system.display_hz = c.before;
        ASSERT_TRUE(setup_app(*fx.state, s));
        EXPECT_EQ(fx.state->system.display_hz, c.after);
    }
}

TEST_F(WindowRules, SetupMakesTheTrayAndFailsWhenTheIconCantBeMade) {
    ASSERT_TRUE(setup_app(*fx.state, shell));
    auto tray = shell.tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->id, "corvyn");
    // Eleven items, with Open at index 2 and Quit last at index 10.
    ASSERT_EQ(tray->menu.size(), 11u);
    EXPECT_EQ(tray->menu[2].id, "show");
    EXPECT_EQ(tray->menu[2].text, "Open Corvyn");
    EXPECT_EQ(tray->menu[10].id, "quit");
    EXPECT_EQ(tray->menu[10].text, "Quit Corvyn");

    shell.click_tray_item("show");
    EXPECT_TRUE(main().visible);
    EXPECT_TRUE(main().focused);

    // A left click on the icon brings a hidden, minimised window back, focused.
    auto hidden = shown_window();
    hidden.visible = false;
    hidden.minimized = true;
    hidden.focused = false;
    set_main(hidden);
    shell.click_tray_icon();
    EXPECT_TRUE(main().visible);
    EXPECT_FALSE(main().minimized);
    EXPECT_TRUE(main().focused);

    // Quit asks the shell to exit with code 0.
    shell.click_tray_item("quit");
    EXPECT_EQ(shell.exit_code(), 0);

    HeadlessShell broken;
    // When tray creation fails, `setup_app` returns the shell's error text unchanged.
    broken.fail("tray_create", "no icon");
    auto result = setup_app(*fx.state, broken);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no icon");
    EXPECT_TRUE(broken.operations_named("set_size").empty()) << "steps after the tray must not run";
}

TEST_F(WindowRules, OldBrowserDataIsRemovedOnlyWhenItExists) {
    auto old = fx.folders().cache / "roblox-web";
    std::filesystem::create_directories(old / "Default");
    testing::write_text(old / "Default" / "Cookies", "x");
    ASSERT_TRUE(setup_app(*fx.state, shell));
    // The removal may finish after `setup_app` returns, so the test polls for up to 3000 × 10 ms =
    // 30 s before checking that the folder is gone.
    for (int i = 0; i < 3000 && std::filesystem::exists(old); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(old));
}

TEST_F(WindowRules, MinimiseHidesWithMinimizeToTrayUnlessALaunchMinimisedIt) {
    // With `minimize_to_tray` set, a user's minimise hides the window.
    set_general([](config::General& g) { g.minimize_to_tray = true; });
    set_main(shown_window());
    shell.minimize_window(kMainWindow);
    EXPECT_FALSE(main().visible) << "a user's minimise leaves the taskbar";

    set_main(shown_window());
    // An unfocused window with `launch_minimised` set stands for a minimise caused by a launch.
    shell.set_window(kMainWindow, [] { auto w = shown_window(); w.focused = false; return w; }());
    fx.state->launch_minimised = true;
    shell.minimize_window(kMainWindow);
    EXPECT_TRUE(main().visible) << "a launch's minimise stays in the taskbar";
    EXPECT_TRUE(main().minimized);

    // Once the user focuses the window, a later minimise hides it again.
    shell.unminimize_window(kMainWindow);
    shell.focus_window(kMainWindow);
    EXPECT_FALSE(fx.state->launch_minimised.load());
    shell.minimize_window(kMainWindow);
    EXPECT_FALSE(main().visible);

    // Without minimizeToTray a minimise is only a minimise.
    set_general([](config::General& g) { g.minimize_to_tray = false; });
    set_main(shown_window());
    shell.minimize_window(kMainWindow);
    EXPECT_TRUE(main().visible);
    EXPECT_TRUE(main().minimized);
}

TEST_F(WindowRules, CloseToTrayKeepsTheWindowAsksThePageAndSavesItsPlaceWhenShown) {
    set_general([](config::General& g) { g.close_behavior = config::CloseBehavior::Tray; });
    set_main(shown_window());
    shell.request_close(kMainWindow);
    EXPECT_TRUE(shell.window(kMainWindow)) << "the close is stopped";
    EXPECT_EQ(shell.operations_named("save_window_state").size(), 1u);
    ASSERT_FALSE(shell.events().empty());
    EXPECT_EQ(shell.events().back().name, "app://close-requested");
    EXPECT_EQ(shell.events().back().payload, "null");
    EXPECT_FALSE(shell.exit_code());

    // Minimised, or with a visibility query that fails: the close is stopped but nothing is saved.
    shell.clear_operations();
    auto minimised = shown_window();
    minimised.minimized = true;
    set_main(minimised);
    shell.request_close(kMainWindow);
    EXPECT_TRUE(shell.operations_named("save_window_state").empty());
    set_main(shown_window());
    shell.fail("is_visible", "gone");
    shell.request_close(kMainWindow);
    EXPECT_TRUE(shell.operations_named("save_window_state").empty());
    EXPECT_TRUE(shell.window(kMainWindow));
    // A failed minimised query still saves.
    shell.clear_failures();
    shell.fail("is_minimized", "gone");
    shell.request_close(kMainWindow);
    EXPECT_EQ(shell.operations_named("save_window_state").size(), 1u);
}

TEST_F(WindowRules, WithoutATrayHostTheWindowIsMinimisedInsteadOfHidden) {
    // Without a tray host, both a minimise and a close leave the window visible and minimised. The
    // close still saves the place, so exactly one save is recorded over both cases.
    HeadlessShell bare;
    bare.set_tray_host(false);
    wire(bare);
    ASSERT_TRUE(setup_app(*fx.state, bare));
    ASSERT_FALSE(bare.has_tray());
    set_general([](config::General& g) {
        g.minimize_to_tray = true;
        g.close_behavior = config::CloseBehavior::Tray;
    });

    struct Case {
        std::string what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"minimise", [&] { bare.minimize_window(kMainWindow); }},
        {"close", [&] { bare.request_close(kMainWindow); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bare.set_window(kMainWindow, shown_window());
        bare.clear_operations();
        c.act();
        auto w = bare.window(kMainWindow);
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->visible) << "a hidden window would have no way back";
        EXPECT_TRUE(w->minimized) << "it stays reachable from the taskbar";
        for (const auto& e : bare.events())
            EXPECT_NE(e.name, "app://close-requested") << "the page would hide it to the tray";
        EXPECT_FALSE(bare.exit_code());
    }
    EXPECT_EQ(bare.operations_named("save_window_state").size(), 1u) << "a close still keeps the place";
}

TEST_F(WindowRules, CloseQuitsWithCloseBehaviorQuitAndGoesAheadOnceQuitting) {
    // Quit sets `quitting` and asks for exit code 0, while this close itself is vetoed.
    set_general([](config::General& g) { g.close_behavior = config::CloseBehavior::Quit; });
    set_main(shown_window());
    shell.request_close(kMainWindow);
    EXPECT_TRUE(fx.state->quitting.load());
    EXPECT_EQ(shell.exit_code(), 0);
    EXPECT_TRUE(shell.window(kMainWindow)) << "quit_app asks the shell to exit; the close itself is stopped";

    // After quitting began a close goes ahead without saving the window's place.
    shell.clear_operations();
    // Once `quitting` is set, a close goes ahead: the window is removed, one `close` is recorded
    // and nothing is saved.
    shell.request_close(kMainWindow);
    EXPECT_FALSE(shell.window(kMainWindow));
    EXPECT_TRUE(shell.operations_named("save_window_state").empty());
    EXPECT_EQ(shell.operations_named("close").size(), 1u);
}

TEST_F(WindowRules, ShowMainWindowShowsTheTrayUnminimisesShowsAndFocusesInThatOrder) {
    ASSERT_TRUE(setup_app(*fx.state, shell));
    shell.set_tray_visible(false);
    auto hidden = shown_window();
    hidden.visible = false;
    hidden.minimized = true;
    hidden.focused = false;
    set_main(hidden);
    shell.clear_operations();
    // The injected `unminimize` failure must not stop the later `show` and `focus`.
    shell.fail("unminimize", "refused");  // each step runs even when the one before failed
    show_main_window(shell);
    std::vector<std::string> ops;
    for (const auto& op : shell.operations()) ops.push_back(op.find("op")->text);
    // The order is: show the tray, unminimise, show, then focus.
    EXPECT_EQ(ops, (std::vector<std::string>{"tray_visible", "unminimize", "show", "focus"}));
    EXPECT_TRUE(shell.tray_visible());
    EXPECT_TRUE(main().visible);
    EXPECT_TRUE(main().focused);
}

TEST_F(WindowRules, QuitAppLogsFlushesAndExitsWithZeroEachTimeItIsAsked) {
    start_logging(fx);
    // Each call logs, flushes and asks for exit again, so two `exit` operations and at least two
    // quit lines are recorded.
    quit_app(*fx.state, shell);
    quit_app(*fx.state, shell);
    EXPECT_TRUE(fx.state->quitting.load());
    EXPECT_EQ(shell.exit_code(), 0);
    EXPECT_EQ(shell.operations_named("exit").size(), 2u);
    int lines = 0;
    for (const auto& entry : core::tail_logs(400))
        if (entry.msg == "Corvyn is quitting" && entry.area == "tray") ++lines;
    EXPECT_GE(lines, 2);
    // Exactly one file in the log folder means the quit lines were written to disk, not only to
    // the ring.
    auto files = std::distance(std::filesystem::directory_iterator(fx.dir / "logs"), {});
    EXPECT_EQ(files, 1) << "the line reaches the day's log file";
}

// The rule that runs a few seconds after Roblox closed while the window stood aside.
struct RobloxClosed : WindowRules {
    void run_rule() {
        // The clock must already hold exactly the background sleepers, so the count can show when
        // the rule itself starts waiting.
        ASSERT_TRUE(wait_for_sleepers(background_sleepers)) << "the setup step's threads wait on the clock";
        // The thread's own stop token: a failed check below ends the wait instead of hanging.
        std::jthread rule([this](std::stop_token stop) { handle_roblox_closed(*fx.state, shell, stop); });
        ASSERT_TRUE(wait_for_sleepers(background_sleepers + 1)) << "the rule waits on the clock";
        // 2999 ms is one short of the 3 s wait. After 20 ms of real time no shell operation may
        // have happened; the final 1 ms then wakes the rule.
        fx.clock->advance(std::chrono::milliseconds(2999));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(shell.operations().empty()) << "nothing happens before 3 s";
        fx.clock->advance(std::chrono::milliseconds(1));
        // Woken before the thread is asked to stop, or the stop would win the race. A quit may
        // end the background threads' sleeps as well.
        for (int i = 0; i < 15000 && fx.clock->sleepers() > background_sleepers; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Polls for up to 15000 × 2 ms = 30 s until the clock's sleeper count equals `count`, then
    // reports whether it does.
    bool wait_for_sleepers(int count) {
        for (int i = 0; i < 15000 && fx.clock->sleepers() != count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return fx.clock->sleepers() == count;
    }
    // The setup step, whose Roblox poller and presence thread then sleep on the same clock.
    void set_up_app() {
        ASSERT_TRUE(setup_app(*fx.state, shell));
        // One poller, plus one presence thread when the state holds a presence handle.
        background_sleepers = 1 + (fx.state->discord.handle ? 1 : 0);
        ASSERT_TRUE(wait_for_sleepers(background_sleepers)) << "the poller and presence thread sleep";
    }
    // Stays 0 for tests that skip `set_up_app`, so `run_rule` then expects only the rule's own
    // sleeper.
    int background_sleepers = 0;
    void set_choice(config::WhenRobloxCloses choice) {
        set_general([choice](config::General& g) { g.when_roblox_closes = choice; });
    }
};

// Show brings back both the tray and the window, Stay brings back only the tray, and Quit exits
// with 0; each choice logs its own line under `state`.
TEST_F(RobloxClosed, EachChoiceShowsStaysOrQuits) {
    start_logging(fx);
    set_up_app();
    shell.set_tray_visible(false);
    auto aside = shown_window();
    aside.visible = false;
    aside.focused = false;

    set_choice(config::WhenRobloxCloses::Show);
    set_main(aside);
    shell.clear_operations();
    run_rule();
    EXPECT_TRUE(shell.tray_visible());
    EXPECT_TRUE(main().visible);
    EXPECT_FALSE(shell.exit_code());

    set_choice(config::WhenRobloxCloses::Stay);
    set_main(aside);
    shell.set_tray_visible(false);
    shell.clear_operations();
    run_rule();
    EXPECT_TRUE(shell.tray_visible());
    EXPECT_FALSE(main().visible);
    EXPECT_FALSE(shell.exit_code());

    set_choice(config::WhenRobloxCloses::Quit);
    set_main(aside);
    shell.clear_operations();
    run_rule();
    EXPECT_EQ(shell.exit_code(), 0);
    EXPECT_TRUE(logged("state", "Roblox closed; Corvyn will show"));
    EXPECT_TRUE(logged("state", "Roblox closed; Corvyn will stay"));
    EXPECT_TRUE(logged("state", "Roblox closed; Corvyn will quit"));
}

TEST_F(RobloxClosed, QuitWaitsWhileTheUserIsLookingAtTheWindow) {
    set_up_app();
    set_choice(config::WhenRobloxCloses::Quit);
    set_main(shown_window());
    shell.set_tray_visible(false);
    shell.clear_operations();
    run_rule();
    // A visible, unminimised, focused window counts as the user looking, so Quit is put off while
    // the tray is still shown.
    EXPECT_FALSE(shell.exit_code()) << "visible, not minimised, focused: no quit";
    EXPECT_TRUE(shell.tray_visible());

    // A failed focus query counts as not looking, so the quit goes ahead.
    shell.fail("is_focused", "gone");  // a failed query counts as not looking
    shell.clear_operations();
    run_rule();
    EXPECT_EQ(shell.exit_code(), 0);
}

TEST_F(RobloxClosed, RobloxBackWithinTheGraceTimeDefersTheChoice) {
    set_choice(config::WhenRobloxCloses::Quit);
    platform::ProcessInfo roblox;
    // A running process with this name makes the rule treat the program as back: `stepped_aside`
    // is set again, with no quit and no tray change.
    roblox.name = "RobloxPlayerBeta.exe";
    roblox.pid = 4242;
    fx.processes->set_processes({roblox});
    fx.state->stepped_aside = false;
    run_rule();
    EXPECT_TRUE(fx.state->stepped_aside.load());
    EXPECT_FALSE(shell.exit_code());
    EXPECT_TRUE(shell.operations_named("tray_visible").empty());
}

TEST_F(RobloxClosed, AStopRequestEndsTheWaitWithoutActing) {
    set_choice(config::WhenRobloxCloses::Quit);
    std::stop_source stop;
    // A stop requested while the rule sleeps ends it before it acts: no shell operation is
    // recorded and no exit is asked.
    std::jthread rule([&] { handle_roblox_closed(*fx.state, shell, stop.get_token()); });
    EXPECT_TRUE(wait_for_sleepers(1));
    stop.request_stop();
    rule.join();
    EXPECT_FALSE(shell.exit_code());
    EXPECT_TRUE(shell.operations().empty());
}

}  // namespace
}  // namespace corvyn::app
