#pragma once

#include <string>

namespace corvyn::app {
struct AppState;
}

namespace corvyn::commands {

// The start-up payload: everything the first screen needs, as one compact JSON object with its
// sixteen members in order. Takes the waiting notices out of the queue.
std::string build_bootstrap_json(app::AppState& state);

}  // namespace corvyn::commands
