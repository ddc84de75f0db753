/*
 * Builds the customisation commands' context from references into the state and its current event
 * sink.
 */
#include "app/mods_wiring.h"

#include "app/app_state.h"

namespace corvyn::app {

mods::ModsContext mods_context(AppState& state) {
    return mods::ModsContext{state.mods,     state.roots,          state.detection,
                             *state.settings, state.roblox_running, state.current_events()};
}

}  // namespace corvyn::app
