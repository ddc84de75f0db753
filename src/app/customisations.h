#pragma once

// The customisation commands' view of the application state.

#include "mods/mods_context.h"

namespace corvyn::app {

struct AppState;

// The parts of `state` the customisations use; the event sink is the one in place now.
mods::ModsContext mods_context(AppState& state);

}  // namespace corvyn::app
