/*
 * Drives page commands through HeadlessShell, a shell with no loop whose replies arrive during the
 * call, and checks both what each command answers and what it changes on the shell. A call goes in
 * through handle_page_call as a name, argument text and reply callback. Plugin commands are
 * answered by the shell's modules. Ungranted, unknown or badly argued calls are refused with a
 * JSON string. Names without a plugin prefix go to the command hook set through set_hooks, and
 * window changes reach the window_event hook. The shell records operations and emitted events,
 * which the tests read back through operations_named and events.
 */
#include "shell/page_commands.h"

#include <gtest/gtest.h>

#include "shell/headless.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn::shell {
namespace {

// One reply as received: whether the call succeeded and the JSON text it carried.
struct Reply {
    bool ok = false;
    std::string json;
};

// Calls a command of the page on a headless shell that runs no loop, so the reply comes at once.
Reply call(HeadlessShell& shell, std::string name, std::string args = "{}") {
    std::vector<Reply> replies;
    shell.handle_page_call(
        {std::move(name), std::move(args), [&](bool ok, std::string json) { replies.push_back({ok, std::move(json)}); }});
    // Exactly one reply must arrive during the call; with none, a default Reply (not ok, empty
    // text) is returned so later checks fail rather than read an empty vector.
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? Reply{} : replies.front();
}

// Arguments naming the window the headless shell starts with.
constexpr std::string_view kMain = R"({"label":"main"})";

TEST(PageCommands, IsMaximizedAnswersTheWindowsState) {
    HeadlessShell shell;
    auto first = call(shell, "plugin:window|is_maximized", std::string(kMain));
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.json, "false");
    // Both toggles flip the same maximised state and answer null, so the answers read false, true,
    // false.
    EXPECT_EQ(call(shell, "plugin:window|toggle_maximize", std::string(kMain)).json, "null");
    EXPECT_EQ(call(shell, "plugin:window|is_maximized", std::string(kMain)).json, "true");
    EXPECT_EQ(call(shell, "plugin:window|internal_toggle_maximize", std::string(kMain)).json, "null");
    EXPECT_EQ(call(shell, "plugin:window|is_maximized", std::string(kMain)).json, "false");
}

TEST(PageCommands, RefusalTexts) {
    HeadlessShell shell;
    struct Case {
        std::string name;
        std::string args;
        std::string refusal;
    };
    // Argument errors name the key and the command without its module prefix; a label that names
    // no window gives a plain "window not found". A granted command with no handler and an own
    // command with no hook both give "not found" rather than "not allowed".
    const Case cases[] = {
        {"plugin:window|destroy", std::string(kMain), "Command plugin:window|destroy not allowed by ACL"},
        {"plugin:window|set_size", R"({"label":"main","value":{"width":1,"height":1}})",
         "Command plugin:window|set_size not allowed by ACL"},
        {"plugin:opener|open_url", R"({"url":"https://example.com"})",
         "Command plugin:opener|open_url not allowed by ACL"},
        {"plugin:process|exit", R"({"code":0})", "Command plugin:process|exit not allowed by ACL"},
        {"plugin:nothing|here", "{}", "Command plugin:nothing|here not allowed by ACL"},
        // Granted, but no module of this shell handles it.
        {"plugin:menu|new", "{}", "Command plugin:menu|new not found"},
        // The program's own command, with no command handler installed.
        {"bootstrap", "{}", "Command bootstrap not found"},
        {"plugin:window|minimize", "{}",
         "invalid args `label` for command `minimize`: command minimize missing required key label"},
        {"plugin:window|minimize", R"({"label":3})",
         "invalid args `label` for command `minimize`: invalid type: integer `3`, expected a string"},
        {"plugin:window|minimize", R"({"label":"other"})", "window not found"},
        {"plugin:window|set_theme", R"({"label":"main","value":"blue"})",
         "invalid args `value` for command `set_theme`: unknown variant `blue`, expected `dark` or `light`"},
        {"plugin:webview|set_webview_zoom", R"({"label":"main","value":0})",
         "invalid args `value` for command `set_webview_zoom`: invalid value: integer `0`, expected a positive zoom factor"},
        {"plugin:webview|set_webview_zoom", R"({"label":"main"})",
         "invalid args `value` for command `set_webview_zoom`: command set_webview_zoom missing required key value"},
        {"plugin:dialog|open", "{}",
         "invalid args `options` for command `open`: command open missing required key options"},
        {"plugin:dialog|open", R"({"options":{"filters":[{"name":"Image"}]}})",
         "invalid args `options` for command `open`: missing field `extensions`"},
        // A payload that isn't JSON is refused with the parser's own words.
        {"plugin:window|minimize", R"({"label":)",
         "invalid args: " + json::parse(R"({"label":)").error().text()},
        {"plugin:window|minimize", R"(["main"])", "invalid args: expected an object"},
    };
    // A refused call's reply is its message encoded as a JSON string, so the expected text is
    // escaped the same way before comparing.
    for (const auto& c : cases) {
        auto r = call(shell, c.name, c.args);
        EXPECT_FALSE(r.ok) << c.name;
        std::string expected;
        json::append_escaped(expected, c.refusal);
        EXPECT_EQ(r.json, expected) << c.name;
    }
    // Refused calls leave no trace: neither the theme change nor the dialog was recorded as an
    // operation.
    EXPECT_TRUE(shell.operations_named("set_theme").empty());
    EXPECT_TRUE(shell.operations_named("dialog_open").empty());
}

TEST(PageCommands, OwnCommandsGoToTheCommandHandler) {
    HeadlessShell shell;
    std::vector<std::string> seen;
    ShellHooks hooks;
    // The hook gets the name and argument text as sent and answers through the call's own
    // callback.
    hooks.command = [&](CommandCall c) {
        seen.push_back(c.name + " " + c.args_json);
        c.reply(true, R"({"ok":1})");
    };
    shell.set_hooks(hooks);
    // call sends "{}" by default, and the hook sees exactly that.
    auto r = call(shell, "bootstrap");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, R"({"ok":1})");
    EXPECT_EQ(seen, std::vector<std::string>{"bootstrap {}"});
}

TEST(PageCommands, DialogsAnswerNullUnlessAnAnswerIsQueued) {
    HeadlessShell shell;
    const std::string open_args =
        R"({"options":{"multiple":false,"directory":false,"title":"Pick","filters":[{"name":"Image","extensions":["png","jpg"]}]}})";
    // With no answer queued, a dialog answers null.
    EXPECT_EQ(call(shell, "plugin:dialog|open", open_args).json, "null");

    // A single path comes back as a JSON string with its quotes escaped.
    shell.queue_dialog_answer(std::vector<std::string>{"/home/u/a \"b\".png"});
    EXPECT_EQ(call(shell, "plugin:dialog|open", open_args).json, R"("/home/u/a \"b\".png")");

    // With multiple set, the queued paths come back as an array.
    shell.queue_dialog_answer(std::vector<std::string>{"/a", "/b"});
    EXPECT_EQ(call(shell, "plugin:dialog|open", R"({"options":{"multiple":true}})").json, R"(["/a","/b"])");

    // Queued answers are used in order: the first save takes the null, the second the path.
    shell.queue_dialog_answer(std::nullopt);
    shell.queue_dialog_answer(std::vector<std::string>{"/x/profile.json"});
    const std::string save_args = R"({"options":{"defaultPath":"Balanced.corvyn-profile.json","filters":[{"name":"Corvyn profile","extensions":["json"]}]}})";
    EXPECT_EQ(call(shell, "plugin:dialog|save", save_args).json, "null");
    EXPECT_EQ(call(shell, "plugin:dialog|save", save_args).json, R"("/x/profile.json")");

    // Each save is recorded with its options and its answer, so the first record holds a null
    // answer.
    auto saves = shell.operations_named("dialog_save");
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[0].find("defaultPath")->text, "Balanced.corvyn-profile.json");
    EXPECT_TRUE(saves[0].find("answer")->is_null());
}

// Closing from the page raises CloseRequested through the window_event hook like a close from the
// window itself. The hook may prevent it; once allowed, the window goes, and as it was the last,
// the exit code becomes 0.
TEST(PageCommands, CloseRaisesTheSameCloseRequestAsTheWindow) {
    HeadlessShell shell;
    std::vector<WindowEventKind> seen;
    bool keep = true;
    ShellHooks hooks;
    hooks.window_event = [&](Shell&, WindowEvent& e) {
        seen.push_back(e.kind);
        // While keep is true, prevent_close makes the first close do nothing beyond the event.
        if (e.kind == WindowEventKind::CloseRequested && keep) e.prevent_close();
    };
    shell.set_hooks(hooks);

    EXPECT_EQ(call(shell, "plugin:window|close", std::string(kMain)).json, "null");
    EXPECT_EQ(seen, std::vector<WindowEventKind>{WindowEventKind::CloseRequested});
    EXPECT_TRUE(shell.window_exists("main"));
    EXPECT_FALSE(shell.exit_code());

    keep = false;
    EXPECT_EQ(call(shell, "plugin:window|close", std::string(kMain)).json, "null");
    EXPECT_FALSE(shell.window_exists("main"));
    // Only the close that went through is recorded as an operation.
    EXPECT_EQ(shell.operations_named("close").size(), 1u);
    EXPECT_EQ(shell.exit_code(), 0);  // the last window closed
}

TEST(PageCommands, AppearanceCallsReachTheWindow) {
    HeadlessShell shell;
    EXPECT_TRUE(call(shell, "plugin:window|set_theme", R"({"label":"main","value":"light"})").ok);
    EXPECT_EQ(shell.window("main")->theme, "light");
    // A null value clears the theme back to no choice.
    EXPECT_TRUE(call(shell, "plugin:window|set_theme", R"({"label":"main","value":null})").ok);
    EXPECT_EQ(shell.window("main")->theme, std::nullopt);

    EXPECT_TRUE(call(shell, "plugin:window|set_effects",
                     R"({"label":"main","value":{"effects":["mica"],"state":"active"}})").ok);
    EXPECT_EQ(shell.window("main")->effects, std::vector<std::string>{"mica"});
    // A null value removes every effect.
    EXPECT_TRUE(call(shell, "plugin:window|set_effects", R"({"label":"main","value":null})").ok);
    EXPECT_TRUE(shell.window("main")->effects.empty());

    EXPECT_TRUE(call(shell, "plugin:webview|set_webview_zoom", R"({"label":"main","value":1.25})").ok);
    EXPECT_DOUBLE_EQ(shell.window("main")->zoom, 1.25);

    // Listening is answered with null.
    EXPECT_EQ(call(shell, "plugin:event|listen", R"({"event":"settings://changed","target":{"kind":"Any"},"handler":3})").json,
              "null");
}

TEST(PageCommands, MinimiseReachesTheWindowEventHandlerAndThePage) {
    HeadlessShell shell;
    std::vector<WindowEventKind> seen;
    ShellHooks hooks;
    hooks.window_event = [&](Shell&, WindowEvent& e) { seen.push_back(e.kind); };
    shell.set_hooks(hooks);
    EXPECT_TRUE(call(shell, "plugin:window|minimize", std::string(kMain)).ok);
    EXPECT_EQ(seen, std::vector<WindowEventKind>{WindowEventKind::Resized});
    EXPECT_EQ(call(shell, "plugin:window|is_minimized", std::string(kMain)).json, "true");
    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "window://resized");
    EXPECT_EQ(events[0].payload, "null");
}

}  // namespace
}  // namespace corvyn::shell
