/*
 * Gathers references to the state's mods, roots, detection, settings, running flag and current
 * event sink.
 */
#include "app/customisations.h"

#include "app/app_state.h"

namespace corvyn::app {

mods::ModsContext mods_context(AppState& state) {
    return mods::ModsContext{state.mods,     state.roots,          state.detection,
                             *state.settings, state.roblox_running, state.events()};
}

}  // namespace corvyn::app
