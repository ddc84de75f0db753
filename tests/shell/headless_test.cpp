/*
 * Exercises HeadlessShell, an in-memory Shell with no display. It starts with one hidden "main"
 * window, records every query and operation as a JSON log read back with operations_json or
 * operations_named, and can make any named operation fail through fail() until clear_failures().
 * Tests drive window events, tray clicks and hotkey presses directly. run() runs a loop on its
 * calling thread that serves setup, posted tasks and page calls until exit. Monitor refresh-rate
 * rounding is checked as well.
 */
#include "shell/headless.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "shell/window_state.h"
#include "support/temp_dir.h"
#include "util/json_writer.h"

namespace corvyn::shell {
namespace {

TEST(HeadlessShell, MainWindowStartsHiddenAndOperationsAreRecorded) {
    HeadlessShell shell;
    EXPECT_FALSE(shell.has_display());
    EXPECT_TRUE(shell.window_exists("main"));
    EXPECT_EQ(shell.is_visible("main"), false);
    EXPECT_EQ(shell.is_minimized("main"), false);
    EXPECT_EQ(shell.is_focused("main"), false);

    EXPECT_TRUE(shell.unminimize_window("main"));
    EXPECT_TRUE(shell.show_window("main"));
    EXPECT_TRUE(shell.focus_window("main"));
    EXPECT_FALSE(shell.show_window("other"));
    // Fractional sizes are kept as given, as the log shows.
    EXPECT_TRUE(shell.set_window_size("main", {1203.2, 662.4}));
    EXPECT_TRUE(shell.center_window("main"));

    // Queries are logged with their answers. An operation on an unknown label is logged with
    // "window not found" and returns false.
    EXPECT_EQ(shell.operations_json(),
              R"([{"op":"is_visible","label":"main","answer":false},)"
              R"({"op":"is_minimized","label":"main","answer":false},)"
              R"({"op":"is_focused","label":"main","answer":false},)"
              R"({"op":"unminimize","label":"main"},)"
              R"({"op":"show","label":"main"},)"
              R"({"op":"focus","label":"main"},)"
              R"({"op":"show","label":"other","error":"window not found"},)"
              R"({"op":"set_size","label":"main","width":1203.2,"height":662.4},)"
              R"({"op":"center","label":"main"}])");
    auto w = shell.window("main");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->focused);
    // The default monitor is 1920 wide, so x = (1920 - 1203.2) / 2 = 358.4, stored as 358. y
    // follows the same rule on the monitor's height and is also rounded to whole pixels.
    EXPECT_EQ(w->x, 358);  // (1920 - 1203.2) / 2
    EXPECT_EQ(w->y, 209);
}

TEST(HeadlessShell, InjectedFailuresMakeQueriesAndOperationsFail) {
    HeadlessShell shell;
    // A failure is keyed by operation name. Queries then answer nullopt and operations return the
    // message as their error.
    shell.fail("is_visible", "no answer");
    shell.fail("hide", "no hide");
    shell.fail("current_monitor", "no monitor");
    EXPECT_EQ(shell.is_visible("main"), std::nullopt);
    EXPECT_FALSE(shell.hide_window("main"));
    EXPECT_FALSE(shell.current_monitor("main"));
    // Each log record is a JSON object; the error member's text holds the injected message.
    EXPECT_EQ(shell.operations_named("hide").at(0).find("error")->text, "no hide");
    // After clearing, the default monitor answers again with 1920 pixels across.
    shell.clear_failures();
    EXPECT_EQ(shell.is_visible("main"), false);
    auto monitor = shell.current_monitor("main");
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->width_px, 1920);
    // set_monitor replaces the reported monitor. nullopt means there is none, so current_monitor
    // fails.
    shell.set_monitor(Monitor{2560, 1440, 2.0});
    EXPECT_EQ(shell.current_monitor("main")->scale, 2.0);
    shell.set_monitor(std::nullopt);
    EXPECT_FALSE(shell.current_monitor("main"));
}

TEST(HeadlessShell, WindowEventsFollowTheOperations) {
    HeadlessShell shell;
    std::vector<std::pair<std::string, WindowEventKind>> seen;
    ShellHooks hooks;
    hooks.window_event = [&](Shell& s, WindowEvent& e) {
        seen.emplace_back(e.label, e.kind);
        // A handler may call back into the shell, as the minimise rule does.
        if (e.kind == WindowEventKind::Resized && s.is_minimized(e.label) == true) s.hide_window(e.label);
    };
    shell.set_hooks(hooks);
    // Showing the window raises none of the recorded events.
    shell.show_window("main");
    shell.focus_window("main");
    shell.focus_window("main");  // already focused: no second event
    // Minimising first takes focus away (FocusLost) and then reports Resized. The handler reacts
    // to Resized by hiding the window, which the visible check below confirms.
    shell.minimize_window("main");
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, WindowEventKind>>{
                        {"main", WindowEventKind::FocusGained},
                        {"main", WindowEventKind::FocusLost},
                        {"main", WindowEventKind::Resized}}));
    EXPECT_EQ(shell.window("main")->visible, false);
    // raise_window_event lets a test deliver any kind of event directly.
    shell.raise_window_event("main", WindowEventKind::Other);
    EXPECT_EQ(seen.back().second, WindowEventKind::Other);
}

TEST(HeadlessShell, TrayIsRecordedAndClickable) {
    HeadlessShell shell;
    std::vector<std::string> chosen;
    int clicks = 0;
    TrayConfig tray;
    tray.id = "corvyn";
    tray.tooltip = "Corvyn\nReady";
    // Item fields are id, text, enabled, an optional checked state and child items; "recent" shows
    // one level of nesting.
    tray.menu = {{"show", "Open Corvyn", true, std::nullopt, {}},
                 {"", "", true, std::nullopt, {}},
                 {"recent", "Recent games", true, std::nullopt, {{"recent:none", "Nothing yet", false, std::nullopt, {}}}},
                 {"shaders", "Shaders", true, true, {}},
                 {"quit", "Quit Corvyn", true, std::nullopt, {}}};
    tray.on_menu = [&](const std::string& id) { chosen.push_back(id); };
    tray.on_left_click = [&] { ++clicks; };
    ASSERT_TRUE(shell.create_tray(tray));
    EXPECT_TRUE(shell.has_tray());
    // click_tray_item hands the item id to on_menu, and click_tray_icon calls on_left_click.
    shell.click_tray_item("quit");
    shell.click_tray_icon();
    EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
    EXPECT_EQ(clicks, 1);
    shell.set_tray_visible(false);
    EXPECT_FALSE(shell.tray_visible());
    ASSERT_TRUE(shell.set_tray_tooltip("Corvyn\nRoblox is running"));
    EXPECT_EQ(shell.tray()->tooltip, "Corvyn\nRoblox is running");

    auto created = shell.operations_named("tray_create");
    ASSERT_EQ(created.size(), 1u);
    // In the log, an unset checked is written as null and every item gets a children array, empty
    // or not.
    EXPECT_EQ(json::write_compact(*created[0].find("menu")),
              R"([{"id":"show","text":"Open Corvyn","enabled":true,"checked":null,"children":[]},)"
              R"({"id":"","text":"","enabled":true,"checked":null,"children":[]},)"
              R"({"id":"recent","text":"Recent games","enabled":true,"checked":null,"children":)"
              R"([{"id":"recent:none","text":"Nothing yet","enabled":false,"checked":null,"children":[]}]},)"
              R"({"id":"shaders","text":"Shaders","enabled":true,"checked":true,"children":[]},)"
              R"({"id":"quit","text":"Quit Corvyn","enabled":true,"checked":null,"children":[]}])");

    shell.fail("tray_menu", "menu broke");
    EXPECT_EQ(shell.set_tray_menu({}).error(), "menu broke");
    // A failed menu update leaves the previous five items in place.
    EXPECT_EQ(shell.tray()->menu.size(), 5u);  // the old menu stays
}

TEST(HeadlessShell, WithoutATrayHostTheStartGoesOnWithoutATray) {
    HeadlessShell shell;
    // Without a tray host, create_tray still succeeds but no tray exists, and the log marks
    // created as false. An injected failure, by contrast, returns its error.
    shell.set_tray_host(false);
    TrayConfig tray;
    tray.id = "corvyn";
    EXPECT_TRUE(shell.create_tray(tray));
    EXPECT_FALSE(shell.has_tray());
    EXPECT_EQ(shell.operations_named("tray_create").at(0).find("created")->boolean, false);

    HeadlessShell failing;
    failing.fail("tray_create", "no icon");
    EXPECT_EQ(failing.create_tray(tray).error(), "no icon");
    EXPECT_FALSE(failing.has_tray());
}

TEST(HeadlessShell, HotkeysRegisterPressAndClear) {
    HeadlessShell shell;
    int presses = 0;
    // The flags are in the same order as the accelerator test, and the log stores the shortcut in
    // shortcut_text form.
    ASSERT_TRUE(shell.register_hotkey(Shortcut{false, true, true, false, "KeyS"}, [&] { ++presses; }));
    // press_hotkey fires the registered callback directly.
    shell.press_hotkey();
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(shell.operations_named("hotkey_register").at(0).find("shortcut")->text, "Ctrl+Shift+KeyS");
    ASSERT_TRUE(shell.unregister_hotkeys());
    // After unregistering, a press reaches nothing.
    shell.press_hotkey();
    EXPECT_EQ(presses, 1);
    shell.fail("hotkey_register", "already grabbed");
    // A registration that fails is not kept.
    EXPECT_EQ(shell.register_hotkey(Shortcut{true, false, false, false, "F9"}, [] {}).error(), "already grabbed");
    EXPECT_TRUE(shell.hotkeys().empty());
}

TEST(HeadlessShell, OpenerOpensLinksAndFoldersOnly) {
    testing::TempDir dir;
    auto file = dir.write("notes.txt", "x");
    HeadlessShell shell;
    // Only http and https links open, and a file: URL is refused with a fixed message. open_path
    // accepts only folders, while reveal_path needs a path that exists.
    EXPECT_TRUE(shell.open_url("https://www.roblox.com/games/1"));
    EXPECT_FALSE(shell.open_url("file:///etc/passwd"));
    EXPECT_TRUE(shell.open_path(dir.path()));
    EXPECT_FALSE(shell.open_path(file));
    EXPECT_TRUE(shell.reveal_path(file));
    EXPECT_FALSE(shell.reveal_path(dir / "missing"));
    auto urls = shell.operations_named("open_url");
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0].find("error"), nullptr);
    EXPECT_EQ(urls[1].find("error")->text, "Only http and https links can be opened");
}

TEST(HeadlessShell, AutostartAndWindowStateFile) {
    testing::TempDir dir;
    ShellOptions options;
    options.window_state_file = dir / ".window-state.json";
    // The window-state file given in the options is where save_window_state writes.
    HeadlessShell shell(make_app_config(), options);
    EXPECT_EQ(shell.autostart_enabled(), false);
    ASSERT_TRUE(shell.set_autostart(true));
    EXPECT_EQ(shell.autostart_enabled(), true);

    HeadlessWindow w;
    w.visible = true;
    w.width = 1000;
    w.height = 700;
    w.x = 12;
    w.y = 34;
    w.maximized = true;
    // set_window replaces the stored record for the label.
    shell.set_window("main", w);
    EXPECT_TRUE(shell.save_window_state("main"));
    auto states = load_window_states(options.window_state_file);
    ASSERT_TRUE(states);
    // The saved fields are width, height, x, y and maximized; visibility is not stored.
    EXPECT_EQ(states->at("main"), (SavedWindow{1000, 700, 12, 34, true}));
}

TEST(HeadlessShell, EmittedEventsAreKeptAndHandedToTheListener) {
    HeadlessShell shell;
    std::vector<std::string> heard;
    // The listener is called during emit, so heard is already filled when emit returns.
    shell.set_event_listener([&](const HeadlessShell::Event& e) { heard.push_back(e.name + " " + e.payload); });
    EXPECT_TRUE(shell.emit("app://close-requested", "null"));
    EXPECT_EQ(heard, std::vector<std::string>{"app://close-requested null"});
    ASSERT_EQ(shell.events().size(), 1u);
}

TEST(HeadlessShell, RunServesPostedTasksOnItsThreadUntilExit) {
    HeadlessShell shell;
    std::vector<std::string> order;
    std::promise<std::thread::id> main_id;
    ShellHooks hooks;
    hooks.setup = [&](Shell& s) -> tl::expected<void, std::string> {
        order.push_back("setup");
        EXPECT_TRUE(s.on_main_thread());
        main_id.set_value(std::this_thread::get_id());
        return {};
    };
    hooks.run_event = [&](Shell&, const RunEvent& e) {
        order.push_back(e.kind == RunEventKind::Ready ? "ready" : "exit " + std::to_string(e.exit_code));
    };
    hooks.command = [&](CommandCall c) {
        order.push_back("command " + c.name);
        c.reply(true, "null");
    };
    // run() blocks, so it goes on its own thread, and that thread becomes the shell's main thread.
    // Setup runs there before Ready is reported.
    std::future<int> code = std::async(std::launch::async, [&] { return shell.run(hooks); });
    // Waiting here means the loop's thread id is known before any task is posted.
    auto loop_thread = main_id.get_future().get();
    EXPECT_FALSE(shell.on_main_thread());

    // A task from another thread runs on the loop's thread; run_on_main waits for it.
    std::thread::id ran_on;
    // run_on_main returns only after the task has run, so ran_on can be read straight away.
    shell.run_on_main([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, loop_thread);

    std::promise<std::string> reply;
    // The page call is handed over from this thread, the command hook runs on the loop, and the
    // reply callback receives the JSON.
    shell.handle_page_call({"app_ready", "{}", [&](bool, std::string json) { reply.set_value(json); }});
    EXPECT_EQ(reply.get_future().get(), "null");

    shell.exit(0);
    // The first exit code wins, but both requests appear in the log.
    shell.exit(3);  // a second request changes nothing
    EXPECT_EQ(code.get(), 0);
    // The run events frame the work: setup, then Ready, then commands, then Exit with its code.
    EXPECT_EQ(order, (std::vector<std::string>{"setup", "ready", "command app_ready", "exit 0"}));
    EXPECT_EQ(shell.operations_named("exit").size(), 2u);
}

TEST(HeadlessShell, RunOnMainHandsBackTheTasksErrorAndStopsWaitingOnRequest) {
    HeadlessShell shell;
    std::promise<std::thread::id> main_id;
    ShellHooks hooks;
    hooks.setup = [&](Shell&) -> tl::expected<void, std::string> {
        main_id.set_value(std::this_thread::get_id());
        return {};
    };
    std::future<int> code = std::async(std::launch::async, [&] { return shell.run(hooks); });
    const auto loop_thread = main_id.get_future().get();

    // The caller waits on a thread of its own, so a wait that never ends fails the check
    // instead of hanging the test.
    auto outcome = std::make_shared<std::promise<std::string>>();
    // The caller is detached and the promise is shared, so a hung run_on_main leaves the bounded
    // wait below to fail instead of blocking the test.
    std::thread([&shell, outcome] {
        try {
            // An exception thrown by the task is rethrown on the calling thread.
            shell.run_on_main([] { throw std::runtime_error("no such window"); });
            outcome->set_value("returned");
        } catch (const std::exception& e) {
            outcome->set_value(std::string("threw: ") + e.what());
        }
    }).detach();
    auto answer = outcome->get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the caller still waits for a task that threw";
    EXPECT_EQ(answer.get(), "threw: no such window");

    // The loop goes on serving.
    std::thread::id ran_on;
    // run_on_main returns true once the task has run.
    EXPECT_TRUE(shell.run_on_main([&] { ran_on = std::this_thread::get_id(); }));
    EXPECT_EQ(ran_on, loop_thread);

    // While the loop is busy, a stop request ends the wait; the task runs later all the same.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // post_to_main queues the task without waiting. This one blocks the loop until release is set.
    shell.post_to_main([released] { released.wait(); });
    std::stop_source stopping;
    stopping.request_stop();
    auto ran_late = std::make_shared<std::promise<void>>();
    // The token is already stopped, so run_on_main returns false instead of waiting. The task
    // stays queued and runs once the loop is free.
    EXPECT_FALSE(shell.run_on_main([ran_late] { ran_late->set_value(); }, stopping.get_token()));
    release.set_value();
    EXPECT_EQ(ran_late->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    shell.exit(0);
    EXPECT_EQ(code.get(), 0);
}

TEST(Monitor, RefreshRateFromMillihertzToTheNearestHertz) {
    // Values round to the nearest hertz, with halves rounding up: 59940 gives 59.94, which is 60;
    // 143856 gives 144; 74500 gives 75. Zero and negative values give no rate.
    const std::pair<int, std::optional<std::uint32_t>> cases[] = {
        {60000, 60u}, {59940, 60u}, {143856, 144u}, {74500, 75u}, {1000, 1u}, {0, std::nullopt}, {-1, std::nullopt},
    };
    for (const auto& [millihertz, hz] : cases) EXPECT_EQ(hz_from_millihertz(millihertz), hz) << millihertz;
}

TEST(HeadlessShell, AFailedSetupAbandonsTheStart) {
    HeadlessShell shell;
    bool ready = false;
    ShellHooks hooks;
    // When setup fails, run returns 1, prints the error to stderr and reports no run events.
    hooks.setup = [](Shell&) -> tl::expected<void, std::string> { return tl::unexpected(std::string("no tray")); };
    hooks.run_event = [&](Shell&, const RunEvent&) { ready = true; };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(shell.run(hooks), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Corvyn's setup step failed: no tray\n");
    EXPECT_FALSE(ready);
}

}  // namespace
}  // namespace corvyn::shell
