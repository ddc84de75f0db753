/*
 * Tests the hotkey parser and the rules that register the shaders hotkey and react to it.
 * `ParseHotkey` runs a table of texts through `parse_hotkey` and compares either the canonical
 * `shortcut_text` of the result or the refusal message. The `ShadersHotkey` fixture pairs a loaded
 * state with a headless shell that records every operation and can be told to fail one. Each test
 * therefore reads back three things: what `apply_shaders_hotkey` asked the shell to do, which
 * warnings reached the log ring, and which notices were queued for the user.
 */
#include "app/shortcuts.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "core/logging.h"
#include "shell/accelerator.h"
#include "shell/headless.h"
#include "support/file_faults.h"
#include "support/state_fixture.h"

namespace corvyn::app {
namespace {

// Tail of the format refusal. The expected message is `Invalid hotkey format: "`, then the input,
// then this text, so the input ends up between the two quote marks.
const std::string kInvalidFormat =
    "\", an hotkey should have the modifiers first and only one main key, for example: \"Shift + Alt + K\"";

TEST(ParseHotkey, ReadsModifiersAndOneKeyAndRefusesTheRestInOrder) {
    struct Case {
        std::string text;
        std::string shortcut;  // shortcut_text of the result, or empty
        std::string refusal;   // the message, or its beginning for unrecognised keys
    };
    const Case cases[] = {
        {"Ctrl+Shift+S", "Ctrl+Shift+KeyS", ""},
        {"ctrl + shift + s", "Ctrl+Shift+KeyS", ""},
        {"  Shift+Control+KeyS  ", "Ctrl+Shift+KeyS", ""},
        {"Ctrl+Ctrl+S", "Ctrl+KeyS", ""},
        {"Alt+F9", "Alt+F9", ""},
        {"option+f24", "Alt+F24", ""},
        {"CmdOrCtrl+Digit1", "Ctrl+Digit1", ""},
        {"Super+Numpad0", "Super+Numpad0", ""},
        {"Command+Num7", "Super+Numpad7", ""},
        {"Shift+`", "Shift+Backquote", ""},
        {"Shift+/", "Shift+Slash", ""},
        {"Ctrl+Esc", "Ctrl+Escape", ""},
        {"Ctrl+PauseBreak", "Ctrl+Pause", ""},
        {"Alt+Up", "Alt+ArrowUp", ""},
        {"Alt+NumPlus", "Alt+NumpadAdd", ""},
        {"Alt+VolumeMute", "Alt+AudioVolumeMute", ""},
        {"Alt+MediaTrackPrev", "Alt+MediaTrackPrevious", ""},
        {"F9", "", std::string(kNoModifierText)},
        {"S", "", std::string(kNoModifierText)},
        {"", "", "no keys"},
        {" \u3000 ", "", "no keys"},
        {"Ctrl+", "", "Found empty token while parsing hotkey: Ctrl+"},
        {"Ctrl+ +S", "", "Found empty token while parsing hotkey: Ctrl+ +S"},
        {"Ctrl+Shift", "", "Invalid hotkey format: \"Ctrl+Shift" + kInvalidFormat},
        {"Ctrl+A+B", "", "Invalid hotkey format: \"Ctrl+A+B" + kInvalidFormat},
        {"A+Ctrl", "", "Invalid hotkey format: \"A+Ctrl" + kInvalidFormat},
        // The unknown key is met before the key that follows it.
        {"Ctrl+Foo+B", "", "Couldn't recognize \"Foo\""},
        {"Ctrl", "", "Couldn't recognize \"Ctrl\""},
        {"Win+A", "", "Couldn't recognize \"Win\""},
        {"Meta+A", "", "Couldn't recognize \"Meta\""},
        {"Ctrl+F25", "", "Couldn't recognize \"F25\""},
        {"Ctrl+F0", "", "Couldn't recognize \"F0\""},
        {"Ctrl+F09", "", "Couldn't recognize \"F09\""},
        {"Ctrl+KeyAB", "", "Couldn't recognize \"KeyAB\""},
    };
    // A row with an expected shortcut must parse; every other row must be refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_hotkey(c.text);
        if (!c.shortcut.empty()) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(shell::shortcut_text(*parsed), c.shortcut);
            continue;
        }
        // gtest evaluates the streamed message only when the assertion fails, that is when parsing
        // unexpectedly succeeded, so `*parsed` holds a value whenever it is read.
        ASSERT_FALSE(parsed) << shell::shortcut_text(*parsed);
        EXPECT_TRUE(parsed.error().starts_with(c.refusal)) << parsed.error();
        // Messages for unrecognised keys are checked by prefix only, since the text after the
        // quoted token isn't pinned; every other refusal must match exactly.
        if (!c.refusal.starts_with("Couldn't")) {
            EXPECT_EQ(parsed.error(), c.refusal);
        }
    }
}

// `f` owns the app state with its settings, events and notices; `shell` stands in for the desktop
// and records each request made of it.
struct ShadersHotkey : ::testing::Test {
    testing::StateFixture f;
    shell::HeadlessShell shell;

    void SetUp() override { core::init_logging(f.dir / "logs", core::LogLevel::Info); }
    // Writes the text into `shaders.hotkey` through the settings' `update` callback; `nullopt`
    // leaves no hotkey set.
    void set_hotkey(std::optional<std::string> text) {
        f.state->settings->update([&](config::Settings& s) { s.shaders.hotkey = std::move(text); });
    }
    // Flattens each recorded shell operation to its `op` name plus, when present, its `shortcut`
    // argument (for example `hotkey_register Ctrl+Shift+KeyS`), so whole sequences compare as
    // string vectors.
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& op : shell.operations()) {
            std::string text = op.find("op")->text;
            if (auto* shortcut = op.find("shortcut")) text += " " + shortcut->text;
            out.push_back(text);
        }
        return out;
    }
    // Keeps only the WARN entries of the `shortcuts` area among the last 50 log entries, in the
    // order `tail_logs` returns them.
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& e : core::tail_logs(50))
            if (e.level == "WARN" && e.area == "shortcuts") out.push_back(e.msg);
        return out;
    }
};

TEST_F(ShadersHotkey, RegistersOnlyAValidHotkeyAfterClearing) {
    struct Case {
        std::optional<std::string> hotkey;
        std::vector<std::string> ops;
        std::string log;
    };
    // Every case clears the hotkeys first. Only a valid text is then registered; a `null` hotkey
    // or the modifier-less `F9` stops after the clear. The info line quotes the hotkey as typed,
    // not in its canonical form.
    const Case cases[] = {
        {"Ctrl+Shift+S", {"hotkeys_clear", "hotkey_register Ctrl+Shift+KeyS"}, "Shaders hotkey: Ctrl+Shift+S"},
        {std::nullopt, {"hotkeys_clear"}, ""},
        {"F9", {"hotkeys_clear"},
         "The shaders hotkey F9 isn't valid: a hotkey needs Ctrl, Alt, Shift or the Windows key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hotkey.value_or("null"));
        set_hotkey(c.hotkey);
        // Emptied here so that `ops()` shows only what the next `apply_shaders_hotkey` call did.
        shell.clear_operations();
        apply_shaders_hotkey(*f.state, shell);
        EXPECT_EQ(ops(), c.ops);
        if (!c.log.empty()) {
            EXPECT_EQ(core::tail_logs(1).back().msg, c.log);
        }
    }
    // Neither a missing nor an invalid hotkey queues a notice for the user; the F9 case is only
    // logged.
    EXPECT_TRUE(f.state->notices.take().empty());
}

TEST_F(ShadersHotkey, APressSwitchesShadersOnceAndARefusalTellsTheUserOnce) {
    set_hotkey("Ctrl+Shift+S");
    apply_shaders_hotkey(*f.state, shell);
    shell.press_hotkey();
    EXPECT_TRUE(f.state->settings->snapshot().shaders.enabled);
    EXPECT_EQ(f.events.named("settings://changed").size(), 1u);
    on_shaders_hotkey(*f.state, shell, HotkeyState::Released);
    EXPECT_TRUE(f.state->settings->snapshot().shaders.enabled) << "a release does nothing";
    shell.press_hotkey();
    EXPECT_FALSE(f.state->settings->snapshot().shaders.enabled);

    // From here on `hotkey_register` fails. Nothing is left registered, a warning carries the
    // shell's reason, and exactly one notice is queued for the user.
    shell.fail("hotkey_register", "taken by another program");
    apply_shaders_hotkey(*f.state, shell);
    EXPECT_TRUE(shell.hotkeys().empty());
    EXPECT_EQ(warnings().back(), "Couldn't register the shaders hotkey Ctrl+Shift+S: taken by another program");
    EXPECT_EQ(f.state->notices.take(),
              std::vector<std::string>{
                  "The shaders hotkey Ctrl+Shift+S couldn't be set up. Another program may already use it."});

    shell.fail("hotkeys_clear", "no display");
    apply_shaders_hotkey(*f.state, shell);
    // The clear warning is second from last, so a failed clear doesn't end the call: the register
    // attempt still runs and logs after it.
    EXPECT_EQ(warnings()[warnings().size() - 2], "Couldn't clear hotkeys: no display");
}

TEST_F(ShadersHotkey, AFailingSwitchIsLoggedAndChangesNothing) {
    set_hotkey("Ctrl+Shift+S");
    apply_shaders_hotkey(*f.state, shell);
    testing::FileFaults faults;
    // Renaming `settings.json` fails, so saving the toggled settings fails. The snapshot keeps
    // `enabled` false and no change event is sent.
    faults.fail(util::FileOp::Rename, "settings.json");
    shell.press_hotkey();
    EXPECT_FALSE(f.state->settings->snapshot().shaders.enabled);
    ASSERT_FALSE(warnings().empty());
    EXPECT_TRUE(warnings().back().starts_with(
        "Couldn't switch shaders from the hotkey: [io] Something went wrong: Couldn't save your settings."))
        << warnings().back();
    EXPECT_TRUE(f.events.named("settings://changed").empty());
}

}  // namespace
}  // namespace corvyn::app
