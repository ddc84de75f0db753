#pragma once

// The launch itself, run on the launch thread for one request: the share-link case, the install
// to use, the profile (the active one or the one set for this game), the check that Roblox isn't
// already open, the end of players idling in the tray, the Fast Flags, the customisations,
// Roblox's frame-rate cap, an optional public-server pick, then the player's start, the wait and
// the finish. A stage that fails ends the run with a Problem; softer outcomes become notices.

#include <tl/expected.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/problem.h"
#include "flags/validation.h"
#include "roblox/deeplink.h"
#include "session/launch_context.h"
#include "util/io_error.h"

namespace corvyn::shell {
class Shell;
}

namespace corvyn::session {

tl::expected<void, core::Problem> run_launch(const LaunchContext& ctx, shell::Shell* shell,
                                             const roblox::LaunchTarget& target,
                                             std::stop_token stop = {});

// The profile id set for this game in games.profiles: "universe:{u}" first when the place's
// universe is known (from the game cache, or looked up when some key is keyed by universe),
// then "place:{p}"; none otherwise.
std::optional<std::string> find_game_profile(const LaunchContext& ctx,
                                             const std::map<std::string, std::string>& game_profiles,
                                             uint64_t place_id, std::stop_token stop = {});

core::Problem custom_folder_problem(std::string what);
core::Problem not_installed_problem(bool store_app_present);
core::Problem already_running_problem();
core::Problem flags_invalid_problem(std::string_view profile_name,
                                   const std::vector<flags::FlagIssue>& findings);
core::Problem flags_write_problem(const util::IoError& error);

// The notice for a settings file that another launcher locked read-only.
std::string read_only_fps_notice();

}  // namespace corvyn::session
