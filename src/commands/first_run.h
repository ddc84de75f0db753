#pragma once

// The end of the first-run walk-through: the look, the starting profile and the Discord choice
// are applied, the first run is marked done, and the page gets a fresh start-up payload.

#include <tl/expected.hpp>

#include <string>

#include "config/settings.h"
#include "core/problem.h"
#include "util/json.h"

namespace corvyn::app {
struct AppState;
}
namespace corvyn::shell {
class Shell;
}

namespace corvyn::commands {

struct FirstRunChoices {
    config::Appearance appearance;
    std::string profile;
    bool rich_presence = false;
};

// All three keys required, other keys ignored; the appearance section read as in settings.json.
tl::expected<FirstRunChoices, json::Error> read_first_run_choices(const json::Value& value);

// Applies the choices and replies the start-up payload's compact JSON. An id that names no
// profile changes nothing; a failed save keeps the change in memory and announces nothing. The
// shell (none when the core runs on its own) gets the rebuilt tray menu.
tl::expected<std::string, core::Problem> finish_first_run(app::AppState& state, shell::Shell* shell,
                                                          const FirstRunChoices& choices);

}  // namespace corvyn::commands
