#pragma once

// Discord Rich Presence as the rest of the program sees it: the setup step starts the presence
// thread, every part that changes what Discord shows calls `update_presence`, the quit stops the
// thread, and the commands read a copy of the link's state.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

#include "discord/presence_status.h"

namespace corvyn::app {

struct AppState;

inline constexpr std::string_view kDiscordStatusEvent = "discord://status";

// Starts "corvyn-discord", stores its handle in the state (replacing any earlier one) and sends it
// the first configuration and activity. Fails with "spawn discord thread".
tl::expected<void, std::string> start_discord_thread(AppState& state);

// Composes the activity from the discord settings, the active profile and the play, and hands it
// with the configuration to the presence thread. Nothing is sent before the thread runs. Cheap,
// never fails, callable from any thread.
void update_presence(AppState& state);

// Takes the thread's handle out of the state and, while still holding the slot's lock, stops the
// thread and waits for it. Nothing when there is none.
void stop_discord_presence(AppState& state);

// A copy of the link's state; Disabled while no presence thread is registered.
discord::PresenceStatus presence_snapshot(AppState& state);

void emit_discord_status_event(AppState& state, const discord::PresenceStatus& status);

}  // namespace corvyn::app
