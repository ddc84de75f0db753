#pragma once

// The shaders hotkey: the one system-wide shortcut, set by shaders.hotkey, which switches the
// shader overlay through the settings patch path.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

#include "shell/shell.h"

namespace corvyn::app {

struct AppState;

// Reads a hotkey text such as "Ctrl+Shift+S" (modifiers first, then one key; names in any letter
// case; white space around the parts ignored) into a shortcut whose key is the web's key code
// ("KeyS"). A refusal is a short message for the user.
tl::expected<shell::Shortcut, std::string> parse_hotkey(std::string_view text);

inline constexpr std::string_view kNoModifierText = "a hotkey needs Ctrl, Alt, Shift or the Windows key";

// Clears every registered shortcut, then registers shaders.hotkey when it is set and valid. Every
// failure is logged; a registration the desktop refuses also queues a notice for the user.
void apply_shaders_hotkey(AppState& state, shell::Shell& shell);

enum class HotkeyState { Pressed, Released };

// A press switches shaders.enabled through the patch path; a release does nothing.
void on_shaders_hotkey(AppState& state, shell::Shell& shell, HotkeyState key_state);

}  // namespace corvyn::app
