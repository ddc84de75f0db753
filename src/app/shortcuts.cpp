/*
 * Turns hotkey text into a shell::Shortcut and keeps the shaders hotkey registered with the shell.
 * parse_hotkey trims the text, splits it at each '+' and upper-cases every part with ASCII rules.
 * It takes parts as modifiers through add_modifier until one maps to a key code through key_code,
 * and refuses anything after that key, any empty part and any result without a modifier.
 * apply_shaders_hotkey clears the shell's hotkeys, parses the shaders.hotkey setting and registers
 * a callback into on_shaders_hotkey, which switches the shaders on a press.
 */
#include "app/shortcuts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/settings_patch.h"
#include "core/logging.h"
#include "shell/accelerator.h"
#include "util/text.h"

namespace corvyn::app {

namespace {

const core::Logger shortcuts_log{"corvyn::shortcuts"};

// Only ASCII a to z change; any other byte, including those of multibyte UTF-8, passes through
// unchanged, so such a name never matches the tables.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Key names (upper case) and their key codes; letters, digits, function keys and the keypad
// digits are worked out in key_code.
constexpr std::array<std::pair<std::string_view, std::string_view>, 64> kKeyNames = {{
    {"`", "Backquote"},           {"BACKQUOTE", "Backquote"},
    {"\\", "Backslash"},          {"BACKSLASH", "Backslash"},
    {"[", "BracketLeft"},         {"BRACKETLEFT", "BracketLeft"},
    {"]", "BracketRight"},        {"BRACKETRIGHT", "BracketRight"},
    {",", "Comma"},               {"COMMA", "Comma"},
    {"=", "Equal"},               {"EQUAL", "Equal"},
    {"-", "Minus"},               {"MINUS", "Minus"},
    {".", "Period"},              {"PERIOD", "Period"},
    {"'", "Quote"},               {"QUOTE", "Quote"},
    {";", "Semicolon"},           {"SEMICOLON", "Semicolon"},
    {"/", "Slash"},               {"SLASH", "Slash"},
    {"BACKSPACE", "Backspace"},   {"CAPSLOCK", "CapsLock"},
    {"ENTER", "Enter"},           {"SPACE", "Space"},
    {"TAB", "Tab"},               {"DELETE", "Delete"},
    {"END", "End"},               {"HOME", "Home"},
    {"INSERT", "Insert"},         {"PAGEDOWN", "PageDown"},
    {"PAGEUP", "PageUp"},         {"PRINTSCREEN", "PrintScreen"},
    {"SCROLLLOCK", "ScrollLock"}, {"NUMLOCK", "NumLock"},
    {"PAUSE", "Pause"},           {"PAUSEBREAK", "Pause"},
    {"ESCAPE", "Escape"},         {"ESC", "Escape"},
    {"UP", "ArrowUp"},            {"ARROWUP", "ArrowUp"},
    {"DOWN", "ArrowDown"},        {"ARROWDOWN", "ArrowDown"},
    {"LEFT", "ArrowLeft"},        {"ARROWLEFT", "ArrowLeft"},
    {"RIGHT", "ArrowRight"},      {"ARROWRIGHT", "ArrowRight"},
    {"NUMPADADD", "NumpadAdd"},   {"NUMADD", "NumpadAdd"},
    {"NUMPADPLUS", "NumpadAdd"},  {"NUMPLUS", "NumpadAdd"},
    {"NUMPADDECIMAL", "NumpadDecimal"}, {"NUMDECIMAL", "NumpadDecimal"},
    {"NUMPADDIVIDE", "NumpadDivide"},   {"NUMDIVIDE", "NumpadDivide"},
    {"NUMPADENTER", "NumpadEnter"},     {"NUMENTER", "NumpadEnter"},
    {"NUMPADEQUAL", "NumpadEqual"},     {"NUMEQUAL", "NumpadEqual"},
    {"NUMPADMULTIPLY", "NumpadMultiply"}, {"NUMMULTIPLY", "NumpadMultiply"},
    {"NUMPADSUBTRACT", "NumpadSubtract"}, {"NUMSUBTRACT", "NumpadSubtract"},
}};

// Searched after kKeyNames. Several names share one code, so "VOLUMEUP" and "AUDIOVOLUMEUP" both
// give "AudioVolumeUp".
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kMediaKeyNames = {{
    {"VOLUMEDOWN", "AudioVolumeDown"}, {"AUDIOVOLUMEDOWN", "AudioVolumeDown"},
    {"VOLUMEUP", "AudioVolumeUp"},     {"AUDIOVOLUMEUP", "AudioVolumeUp"},
    {"VOLUMEMUTE", "AudioVolumeMute"}, {"AUDIOVOLUMEMUTE", "AudioVolumeMute"},
    {"MEDIAPLAY", "MediaPlay"},        {"MEDIAPAUSE", "MediaPause"},
    {"MEDIAPLAYPAUSE", "MediaPlayPause"}, {"MEDIASTOP", "MediaStop"},
    {"MEDIATRACKNEXT", "MediaTrackNext"}, {"MEDIATRACKPREV", "MediaTrackPrevious"},
    {"MEDIATRACKPREVIOUS", "MediaTrackPrevious"},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The key code of a key name in upper case, or none.
std::optional<std::string> key_code(std::string_view name) {
    // Tried in order: letters, digits, keypad digits, function keys, then the two tables. For
    // example "Q" and "KEYQ" give "KeyQ", "7" and "DIGIT7" give "Digit7", and "NUMPAD7" and "NUM7"
    // give "Numpad7".
    auto letter = [](std::string_view s) { return s.size() == 1 && s[0] >= 'A' && s[0] <= 'Z'; };
    auto digit = [](std::string_view s) { return s.size() == 1 && is_digit(s[0]); };
    if (letter(name)) return "Key" + std::string(name);
    // A longer tail such as "KEYQQ" fails here and falls through to the tables, which hold no such
    // name, so the result is none.
    if (name.starts_with("KEY") && letter(name.substr(3))) return "Key" + std::string(name.substr(3));
    if (digit(name)) return "Digit" + std::string(name);
    if (name.starts_with("DIGIT") && digit(name.substr(5))) return "Digit" + std::string(name.substr(5));
    if (name.starts_with("NUMPAD") && digit(name.substr(6))) return "Numpad" + std::string(name.substr(6));
    if (name.starts_with("NUM") && digit(name.substr(3))) return "Numpad" + std::string(name.substr(3));
    // F1 to F24, written without a leading zero.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] != '0' &&
        std::all_of(name.begin() + 1, name.end(), is_digit)) {
        // At most two digits reach std::stoi, so it can't overflow. "F25" to "F99" fail the bound
        // and fall through to the tables, which lack them.
        const int n = std::stoi(std::string(name.substr(1)));
        // The upper-case name already is the code, so "F12" is returned as it stands.
        if (n <= 24) return std::string(name);
    }
    // The first entry with an equal name wins.
    for (const auto& [key, code] : kKeyNames)
        if (key == name) return std::string(code);
    for (const auto& [key, code] : kMediaKeyNames)
        if (key == name) return std::string(code);
    return std::nullopt;
}

// Adds the modifier a name stands for; false when the name is no modifier.
bool add_modifier(std::string_view name, shell::Shortcut& shortcut) {
    // The name must already be upper case. A repeated modifier, as in "Ctrl+Ctrl+K", just sets the
    // same flag again and is accepted.
    if (name == "ALT" || name == "OPTION") {
        shortcut.alt = true;
    } else if (name == "CTRL" || name == "CONTROL" || name == "CMDORCTRL" || name == "CMDORCONTROL" ||
               name == "COMMANDORCTRL" || name == "COMMANDORCONTROL") {
        shortcut.ctrl = true;
    } else if (name == "SHIFT") {
        shortcut.shift = true;
    } else if (name == "CMD" || name == "COMMAND" || name == "SUPER") {
        shortcut.super = true;
    } else {
        return false;
    }
    return true;
}

// Shows the part as the user typed it, before upper-casing.
std::string unrecognised_text(std::string_view token) {
    return fmt::format("Couldn't recognize \"{}\" as a key", token);
}

std::string invalid_format_text(std::string_view text) {
    return fmt::format(
        "Invalid hotkey format: \"{}\", an hotkey should have the modifiers first and only one main "
        "key, for example: \"Shift + Alt + K\"",
        text);
}

}  // namespace

tl::expected<shell::Shortcut, std::string> parse_hotkey(std::string_view raw) {
    // Trimming happens here and again for each part, so " Ctrl + K " reads like "Ctrl+K".
    const std::string_view text = util::trim_unicode_white_space(raw);
    if (text.empty()) return tl::unexpected(std::string("no keys"));

    shell::Shortcut shortcut;
    // Without a '+' the whole text is one key: "k" becomes "KeyK" and is then refused below with
    // kNoModifierText.
    if (text.find('+') == std::string_view::npos) {
        auto code = key_code(ascii_upper(text));
        if (!code) return tl::unexpected(unrecognised_text(text));
        shortcut.key = std::move(*code);
    } else {
        std::optional<std::string> main_key;
        size_t start = 0;
        // One part per pass: "Ctrl + Shift + S" gives "Ctrl" and "Shift" as modifiers, then "S" as
        // "KeyS", and the loop ends at that last part.
        for (;;) {
            const size_t plus = text.find('+', start);
            const std::string_view token = util::trim_unicode_white_space(
                text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
            // A leading, doubled or trailing '+' leaves an empty part. "Ctrl+K+" is refused here
            // with the empty-token message, before the check on parts after the key.
            if (token.empty())
                return tl::unexpected(fmt::format("Found empty token while parsing hotkey: {}", text));
            // Only modifiers may come before the main key, and nothing after it.
            if (main_key) return tl::unexpected(invalid_format_text(text));
            const std::string name = ascii_upper(token);
            // Any part that isn't a modifier is taken as the main key, so in "K+Ctrl" the key is
            // set first and the next part is then refused.
            if (!add_modifier(name, shortcut)) {
                main_key = key_code(name);
                if (!main_key) return tl::unexpected(unrecognised_text(token));
            }
            if (plus == std::string_view::npos) break;
            start = plus + 1;
        }
        // Only modifiers, as in "Ctrl+Shift", leave no key, so the format message is returned.
        if (!main_key) return tl::unexpected(invalid_format_text(text));
        shortcut.key = std::move(*main_key);
    }
    // Checked for both branches, so a lone key is never accepted.
    if (!shortcut.alt && !shortcut.ctrl && !shortcut.shift && !shortcut.super)
        return tl::unexpected(std::string(kNoModifierText));
    return shortcut;
}

void apply_shaders_hotkey(AppState& state, shell::Shell& shell) {
    // Clearing comes first so a changed or removed setting leaves no old hotkey behind. A failure
    // is only logged, and the new hotkey is still tried.
    if (auto cleared = shell.unregister_hotkeys(); !cleared)
        shortcuts_log.warn("Couldn't clear hotkeys: {}", cleared.error());
    const std::optional<std::string> text = state.settings->snapshot().shaders.hotkey;
    if (!text) return;
    auto shortcut = parse_hotkey(*text);
    if (!shortcut) {
        shortcuts_log.warn("The shaders hotkey {} isn't valid: {}", *text, shortcut.error());
        return;
    }
    // The callback holds state and shell by reference, so both must outlive the registration; it
    // always reports Pressed.
    auto registered = shell.register_hotkey(*shortcut, [&state, &shell] {
        on_shaders_hotkey(state, shell, HotkeyState::Pressed);
    });
    if (!registered) {
        shortcuts_log.warn("Couldn't register the shaders hotkey {}: {}", *text,
                           registered.error());
        // Only a refusal from the desktop reaches the user; an invalid text is only logged.
        state.notices.push(fmt::format(
            "The shaders hotkey {} couldn't be set up. Another program may already use it.", *text));
        return;
    }
    shortcuts_log.info("Shaders hotkey: {}", *text);
}

void on_shaders_hotkey(AppState& state, shell::Shell& shell, HotkeyState key_state) {
    if (key_state != HotkeyState::Pressed) return;
    // The shell is passed on to switch_shaders; a failure is only logged.
    if (auto switched = switch_shaders(state, &shell); !switched)
        shortcuts_log.warn("Couldn't switch shaders from the hotkey: {}",
                           core::problem_log_text(switched.error()));
}

}  // namespace corvyn::app
