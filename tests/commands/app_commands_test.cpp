/*
 * Checks the three window commands against a headless shell. app_ready shows the main window
 * except when the app was started at sign-in with start-minimised on. app_hide hides it, and
 * app_quit marks the state as quitting and asks the shell to exit with 0. A last test runs the
 * same commands on a fixture whose dispatcher has no shell and expects plain null answers.
 */
#include <gtest/gtest.h>

#include "app/window_rules.h"
#include "commands/commands.h"
#include "shell/headless.h"
#include "support/state_fixture.h"

namespace corvyn::commands {
namespace {

// The window commands on a loaded state, with a headless shell in the commands' context.
struct WindowCommands : ::testing::Test {
    testing::StateFixture fx;
    shell::HeadlessShell shell;

    void SetUp() override {
        // Replaces the fixture's own dispatcher with one whose context holds the shell, so the
        // commands can reach a window; all commands are then registered on it.
        fx.dispatcher = std::make_unique<Dispatcher>(CommandContext{fx.state.get(), &shell}, fx.runtime);
        register_all_commands(*fx.dispatcher);
    }
    bool main_visible() { return shell.window(app::kMainWindow)->visible; }
};

TEST_F(WindowCommands, AppReadyShowsTheWindowUnlessStartedMinimisedAtSignIn) {
    struct Case {
        bool autostart;
        bool start_minimized;
        bool shown;
    };
    // Only the last case, autostart together with start-minimised, leaves the window hidden.
    for (Case c : {Case{false, false, true}, Case{false, true, true}, Case{true, false, true},
                   Case{true, true, false}}) {
        SCOPED_TRACE(::testing::Message() << "autostart " << c.autostart << " startMinimized " << c.start_minimized);
        // Resets the window each round, so a window shown by an earlier case can't make this one
        // pass.
        shell.set_window(app::kMainWindow, {});
        fx.state->args = c.autostart ? std::vector<std::string>{"corvyn", "--autostart"}
                                     : std::vector<std::string>{"corvyn"};
        fx.state->settings->update([&](config::Settings& s) { s.general.start_minimized = c.start_minimized; });
        EXPECT_EQ(fx.call("app_ready").json, "null");
        EXPECT_EQ(main_visible(), c.shown);
    }
}

TEST_F(WindowCommands, AppHideHidesAndAppQuitExitsWithZero) {
    EXPECT_EQ(fx.call("app_ready").json, "null");
    ASSERT_TRUE(main_visible());
    EXPECT_EQ(fx.call("app_hide").json, "null");
    EXPECT_FALSE(main_visible());
    // No exit code yet means nothing asked the shell to exit before app_quit.
    EXPECT_FALSE(shell.exit_code());
    EXPECT_EQ(fx.call("app_quit").json, "null");
    EXPECT_TRUE(fx.state->quitting.load());
    EXPECT_EQ(shell.exit_code(), 0);
}

TEST(WindowCommandsWithoutShell, AnswerWithoutTouchingAWindow) {
    testing::StateFixture fx;  // its dispatcher has no shell
    for (const char* name : {"app_ready", "app_hide", "app_quit"}) {
        auto answer = fx.call(name);
        EXPECT_TRUE(answer.ok) << name;
        EXPECT_EQ(answer.json, "null") << name;
    }
}

}  // namespace
}  // namespace corvyn::commands
