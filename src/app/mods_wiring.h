#pragma once

// The customisation commands' view of the application state.

#include "mods/mods_context.h"

namespace corvyn::app {

struct AppState;

// The parts of `state` the customisations use; events go to the sink in place when sent.
mods::ModsContext mods_context(AppState& state);

}  // namespace corvyn::app
