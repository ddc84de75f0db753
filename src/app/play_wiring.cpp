/*
 * Builds play tracking's context from references into the state. Presence and tray requests go
 * through state.neighbours, which must be set before they are called. The shell is captured as
 * given and may be null.
 */
#include "app/play_wiring.h"

#include "app/app_state.h"
#include "session/neighbours.h"

namespace corvyn::app {

playing::PlayContext play_context(AppState& state, shell::Shell* shell) {
    return playing::PlayContext{
        .play = state.play,
        .config_dir = state.folders.config,
        .clock = *state.clock,
        .web_client = *state.web_client,
        .endpoints = state.endpoints,
        .settings = *state.settings,
        .runtime = state.runtime,
        .events = state.current_events(),
        .update_presence = [&state] { state.neighbours->update_presence(); },
        .rebuild_tray_menu = [&state, shell] { state.neighbours->rebuild_tray_menu(shell); },
    };
}

}  // namespace corvyn::app
