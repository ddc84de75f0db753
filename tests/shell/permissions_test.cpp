/*
 * Checks the permission table for the main window and the check made against it.
 * window_permissions maps each plugin command name to its grants, each naming a page context and
 * the windows it covers. check_shell_command looks a plugin command up and allows it when a grant
 * matches the window label and context; names outside the plugin: namespace pass without any
 * lookup.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <map>

namespace corvyn::shell {
namespace {

TEST(WindowPermissions, TableHoldsTheGrantedCommandsPerModule) {
    const auto table = window_permissions();
    // 110 names across twelve modules; adding or removing a grant changes this count and the
    // per-module totals below.
    EXPECT_EQ(table.size(), 110u);

    std::map<std::string, int> per_module;
    for (const auto& [name, grants] : table) {
        ASSERT_TRUE(name.starts_with("plugin:")) << name;
        // The module is the text between the 7-character prefix and the pipe;
        // plugin:window|minimize gives window.
        per_module[name.substr(7, name.find('|') - 7)]++;
        for (const auto& grant : grants) {
            EXPECT_EQ(grant.context, PageContext::Local) << name;
            EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << name;
        }
        // is_maximized is the one command granted twice.
        EXPECT_EQ(grants.size(), name == "plugin:window|is_maximized" ? 2u : 1u) << name;
    }
    const std::map<std::string, int> expected = {
        {"app", 8},  {"dialog", 3},    {"event", 4},   {"image", 5},    {"menu", 22},
        {"path", 8}, {"process", 1},   {"resources", 1}, {"tray", 12},  {"updater", 4},
        {"webview", 5}, {"window", 37},
    };
    EXPECT_EQ(per_module, expected);
}

TEST(WindowPermissions, CheckAllowsGrantedAndRefusesTheRest) {
    const auto table = window_permissions();
    struct Case {
        std::string name;
        std::string label;
        PageContext context;
        bool allowed;
    };
    // Matching is exact and case-sensitive, so the upper-case name is not found; a name absent
    // from the table is refused like an ungranted one.
    const Case cases[] = {
        {"plugin:window|is_maximized", "main", PageContext::Local, true},
        {"plugin:window|minimize", "main", PageContext::Local, true},
        {"plugin:dialog|open", "main", PageContext::Local, true},
        {"plugin:webview|set_webview_zoom", "main", PageContext::Local, true},
        {"plugin:window|destroy", "main", PageContext::Local, false},
        {"plugin:window|set_size", "main", PageContext::Local, false},
        {"plugin:window|set_position", "main", PageContext::Local, false},
        {"plugin:process|exit", "main", PageContext::Local, false},
        {"plugin:opener|open_url", "main", PageContext::Local, false},
        {"plugin:opener|open_path", "main", PageContext::Local, false},
        {"plugin:autostart|enable", "main", PageContext::Local, false},
        {"plugin:window-state|save_window_state", "main", PageContext::Local, false},
        {"plugin:window|MINIMIZE", "main", PageContext::Local, false},
        // A granted command from another window or from a remote page.
        {"plugin:window|minimize", "other", PageContext::Local, false},
        {"plugin:window|minimize", "main", PageContext::Remote, false},
        // The program's own commands are not looked up.
        {"bootstrap", "main", PageContext::Local, true},
        {"no_such_command", "other", PageContext::Remote, true},
    };
    for (const auto& c : cases) {
        auto verdict = check_shell_command(table, c.name, c.label, c.context);
        EXPECT_EQ(verdict.has_value(), c.allowed) << c.name << " from " << c.label;
        if (!c.allowed) {
            // Every refusal uses the same not-allowed text, whatever the reason.
            EXPECT_EQ(verdict.error(), "Command " + c.name + " not allowed by ACL");
        }
    }
}

TEST(WindowPermissions, RefusalTexts) {
    EXPECT_EQ(not_allowed_text("plugin:window|destroy"),
              "Command plugin:window|destroy not allowed by ACL");
    EXPECT_EQ(not_found_text("x"), "Command x not found");
}

}  // namespace
}  // namespace corvyn::shell
