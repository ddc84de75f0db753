#pragma once

// Play tracking's view of the application state: its own records, the services it uses, and the
// presence and tray updates it asks for.

#include "playing/context.h"

namespace corvyn::shell {
class Shell;
}

namespace corvyn::app {

struct AppState;

// Refers to the state's members; valid while the state lives. `shell` is where the tray menu is
// rebuilt (none: nowhere).
playing::PlayContext play_context(AppState& state, shell::Shell* shell);

}  // namespace corvyn::app
