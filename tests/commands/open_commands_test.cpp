/*
 * Checks that when the headless shell fails an opener, open_folder and open_url both reply with
 * the same fixed internal problem. The details are the opener's text with the home folder masked.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/problem.h"
#include "shell/headless.h"
#include "support/state_fixture.h"

namespace corvyn::commands {
namespace {

using nlohmann::json;

// A failing opener is reported as the command's own problem, with the opener's text redacted.
TEST(OpenCommands, AFailingOpenerGivesTheCommandsProblemWithRedactedDetails) {
    struct Case {
        const char* op;
        const char* command;
        const char* args;
        const char* what;
    };
    const Case cases[] = {
        {"open_path", "open_folder", R"({"kind":"config"})", "Couldn't open the folder."},
        {"open_url", "open_url", R"({"url":"https://github.com/"})", "Couldn't open your browser."},
    };
    for (const auto& c : cases) {
        // A new fixture and a new shell for each case keep one case's forced failure from reaching
        // the next.
        testing::StateFixture f;
        shell::HeadlessShell shell;
        f.dispatcher->set_shell(&shell);
        shell.fail(c.op, R"(xdg-open failed for C:\Users\alice\Documents)");
        auto answer = f.call(c.command, c.args);
        ASSERT_FALSE(answer.ok) << c.command;
        // Only the what text differs between commands; the user's home path in the details must
        // come back as %USERPROFILE%.
        EXPECT_EQ(json::parse(answer.json),
                  (json{{"code", "internal"}, {"title", "Something went wrong"}, {"what", c.what},
                        {"why", "Corvyn hit an unexpected state."}, {"fix", core::internal_fix_text()},
                        {"details", R"(xdg-open failed for %USERPROFILE%\Documents)"},
                        {"actions", json::array({{{"kind", "openLogs"}}})}}))
            << c.command;
    }
}

}  // namespace
}  // namespace corvyn::commands
