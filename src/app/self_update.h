#pragma once

// Corvyn's own update: which feed a check reads, the stored and published update state, the
// update a check found (kept until an install takes it), the user's texts for updater errors, the
// install command's body and the start-up task.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

#include "app/update_state.h"
#include "core/problem.h"

namespace corvyn::shell {
class Shell;
}

namespace corvyn::app {

struct AppState;

inline constexpr std::string_view kUpdateStateEvent = "update://state";

// Stores the state, then announces it (a failed emit is ignored).
void set_update_state(AppState& state, UpdateState update);
// Announces a state without storing it (an install's progress).
void emit_update_state(AppState& state, const UpdateState& update);

// The user's message for an updater error, chosen by the words in its text.
std::string describe_update_error(std::string_view error_text);

// The feed address of the channel in the settings.
std::string update_feed_url(const AppState& state);

// One check: checking, then available, upToDate or failed (each stored and announced). The
// problem only when the feed address can't be used.
tl::expected<UpdateState, core::Problem> check_for_update(AppState& state);

// Takes the found update and installs it; on success restarts through `shell` (when there is one).
tl::expected<void, core::Problem> install_update(AppState& state, shell::Shell* shell);

// The start-up task: refresh Roblox's latest version (when asked), then after 8 s check for an
// update (when updates.autoCheck is on). `start_startup_checks` runs it on the shared runtime.
void run_startup_checks(AppState& state);
void start_startup_checks(AppState& state);

}  // namespace corvyn::app
