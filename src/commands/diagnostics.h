#pragma once

// The plain-text report the user copies into a support request: the program, the machine,
// Roblox, the active profile, the last flag check, Discord, updates and the newest log records,
// every line redacted.

#include <string>

#include "app/update_state.h"
#include "discord/presence_status.h"

namespace corvyn::app {
struct AppState;
}

namespace corvyn::commands {

// The whole report, each line ending with a line feed. Never fails.
std::string build_diagnostics_text(app::AppState& state);

// "Disabled", ..., "Rejected(\"detail\")" with the detail escaped.
std::string presence_status_text(const discord::PresenceStatus& status);
// "Not checked yet", "Up to date (checked 2024-05-01 10:00 UTC)", "Check failed: ...", ...
std::string update_state_text(const app::UpdateState& state);

}  // namespace corvyn::commands
