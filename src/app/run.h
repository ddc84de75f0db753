#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"

namespace corvyn {

// The whole program: the mode choice, the normal start and the event loop. Returns the exit code.
int run(int argc, char** argv);

namespace app {

enum class StartMode { ImportFont, Cleanup, Normal };

struct ModeChoice {
    StartMode mode = StartMode::Normal;
    // The argument after "--import-font", when there is one. (A plain string: GCC 12 warns
    // falsely about an optional string here under the sanitizers.)
    bool has_font_source = false;
    std::string font_source;
};

// "--import-font" anywhere wins (its source is the next argument), then "--cleanup".
ModeChoice choose_mode(const std::vector<std::string>& args);

// The normal start up to the built state: folders, the early log-level read, logging, the start
// line, AppState::load. On failure the message is already printed and logged; the value is the
// exit code.
tl::expected<std::unique_ptr<AppState>, int> start_core(AppStateDeps deps);

}  // namespace app
}  // namespace corvyn
