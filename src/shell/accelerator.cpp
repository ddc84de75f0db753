/*
 * Renders a Shortcut in two forms: readable text with modifier words, and a GTK accelerator whose
 * key is translated from the web's key code to an X key name. Both forms put the modifiers in the
 * fixed order Ctrl, Alt, Shift, Super. Only the GTK form can fail, when the key code has no
 * translation.
 */
#include "shell/accelerator.h"

#include <map>
#include <string_view>

namespace corvyn::shell {
namespace {

// Key codes (the web's names) to X key names.
std::optional<std::string> x_key_name(std::string_view code) {
    // "KeyS" has size 4, and 'S' - 'A' + 'a' gives "s". A lowercase letter after "Key" fails the
    // range check and falls through to the table, which does not list it.
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
        return std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
    if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
        return std::string(1, code[5]);
    // "Digit7" gives "7" and "Numpad3" gives "KP_3". Longer numpad codes such as "NumpadAdd" skip
    // this branch and are found in the table.
    if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9')
        return "KP_" + std::string(1, code[6]);
    // Function keys keep their code as the X name: "F12" reads n = 12 and returns "F12". "F0",
    // "F25" and "Fx" return nothing here without reaching the table.
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
        int n = 0;
        for (char c : code.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 24) return std::string(code);
        return std::nullopt;
    }
    // The table is built once, on first use, and matched by exact, case-sensitive code. Codes not
    // listed, such as the modifier keys themselves, have no X name.
    static const std::map<std::string_view, std::string_view> names = {
        {"Backquote", "grave"},
        {"Backslash", "backslash"},
        {"BracketLeft", "bracketleft"},
        {"BracketRight", "bracketright"},
        {"Comma", "comma"},
        {"Equal", "equal"},
        {"Minus", "minus"},
        {"Period", "period"},
        {"Quote", "apostrophe"},
        {"Semicolon", "semicolon"},
        {"Slash", "slash"},
        {"Backspace", "BackSpace"},
        {"CapsLock", "Caps_Lock"},
        {"Enter", "Return"},
        {"Space", "space"},
        {"Tab", "Tab"},
        {"Delete", "Delete"},
        {"End", "End"},
        {"Home", "Home"},
        {"Insert", "Insert"},
        {"PageDown", "Page_Down"},
        {"PageUp", "Page_Up"},
        {"PrintScreen", "Print"},
        {"ScrollLock", "Scroll_Lock"},
        {"NumLock", "Num_Lock"},
        {"Pause", "Pause"},
        {"Escape", "Escape"},
        {"ArrowUp", "Up"},
        {"ArrowDown", "Down"},
        {"ArrowLeft", "Left"},
        {"ArrowRight", "Right"},
        {"NumpadAdd", "KP_Add"},
        {"NumpadDecimal", "KP_Decimal"},
        {"NumpadDivide", "KP_Divide"},
        {"NumpadEnter", "KP_Enter"},
        {"NumpadEqual", "KP_Equal"},
        {"NumpadMultiply", "KP_Multiply"},
        {"NumpadSubtract", "KP_Subtract"},
        {"AudioVolumeDown", "XF86AudioLowerVolume"},
        {"AudioVolumeUp", "XF86AudioRaiseVolume"},
        {"AudioVolumeMute", "XF86AudioMute"},
        {"MediaPlay", "XF86AudioPlay"},
        {"MediaPause", "XF86AudioPause"},
        {"MediaPlayPause", "XF86AudioPlay"},
        {"MediaStop", "XF86AudioStop"},
        {"MediaTrackNext", "XF86AudioNext"},
        {"MediaTrackPrevious", "XF86AudioPrev"},
    };
    auto found = names.find(code);
    if (found == names.end()) return std::nullopt;
    return std::string(found->second);
}

}  // namespace

// The key is written as stored, so "Ctrl+Shift+KeyS" keeps the web code. Unlike gtk_accelerator,
// this never fails.
std::string shortcut_text(const Shortcut& shortcut) {
    std::string out;
    if (shortcut.ctrl) out += "Ctrl+";
    if (shortcut.alt) out += "Alt+";
    if (shortcut.shift) out += "Shift+";
    if (shortcut.super) out += "Super+";
    return out + shortcut.key;
}

std::optional<std::string> gtk_accelerator(const Shortcut& shortcut) {
    auto key = x_key_name(shortcut.key);
    if (!key) return std::nullopt;
    std::string out;
    if (shortcut.ctrl) out += "<Control>";
    if (shortcut.alt) out += "<Alt>";
    if (shortcut.shift) out += "<Shift>";
    if (shortcut.super) out += "<Super>";
    return out + *key;
}

}  // namespace corvyn::shell
