#pragma once

// The last stages of a launch: start the Roblox player with the launch link, the profile's
// priority and processor affinity; wait until a player counts as up (also through an update
// Roblox makes of itself first); and once it runs, tell the rest of the program, step the main
// window aside as the settings ask, check in Roblox's log which flags it accepted and record the
// launch.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/notices.h"
#include "core/problem.h"
#include "config/settings.h"
#include "flags/flag_map.h"
#include "platform/processes.h"
#include "profiles/profile.h"
#include "roblox/deeplink.h"
#include "session/launch_context.h"
#include "roblox/watch.h"
#include "util/io_error.h"
#include "util/time.h"

namespace corvyn::shell {
class Shell;
}

namespace corvyn::session {

struct PlayerStartRequest {
    std::filesystem::path version_folder;  // holds RobloxPlayerBeta.exe; the working folder
    std::string location;                  // the install's display text
    roblox::LaunchTarget target;           // an app or an experience
    profiles::ProcessPriority priority = profiles::ProcessPriority::Normal;
    std::optional<uint64_t> affinity;
    std::optional<std::string> version;    // the install's version text
};

struct PlayerStarted {
    uint32_t pid = 0;  // 0 when the system couldn't tell
    std::optional<std::string> priority_warning;
    std::optional<std::string> affinity_warning;
};

// The player's one argument for an experience (its launch link); none for the app.
std::vector<std::string> player_arguments(const roblox::LaunchTarget& target);
platform::PriorityClass priority_class(profiles::ProcessPriority priority);

// Starts the player with null standard streams and no shell. A refused priority or affinity
// doesn't fail the start: the player runs without it and a notice says so.
tl::expected<PlayerStarted, core::Problem> start_roblox_player(platform::Processes& processes,
                                                              core::NoticeQueue& notices,
                                                              const PlayerStartRequest& request);

core::Problem missing_exe_problem(std::string_view location);
core::Problem blocked_problem(const util::IoError& error);
// The internal problem of a launch ended by the program's exit.
core::Problem launch_stopped_problem();

// Waits for the started player (see player_wait.h), setting the status to updating when Roblox's
// installer shows up. The pid that counts as Roblox, or the wait's problem.
tl::expected<uint32_t, core::Problem> wait_for_roblox_player(const LaunchContext& ctx, uint32_t pid,
                                                             std::stop_token stop);

// The process's creation time in 100 ns units since 1601-01-01 UTC; none when it isn't listed or
// lies before 1970.
std::optional<int64_t> process_creation_time(platform::Processes& processes, uint32_t pid);

// Minimises or hides the main window as general.afterLaunch says (on the shell's main thread);
// sets the stepped-aside flag only when the window did step aside.
void apply_after_launch_window(const LaunchContext& ctx, shell::Shell* shell,
                               config::AfterLaunch mode, std::stop_token stop = {});

struct LaunchFinish {
    uint32_t pid = 0;
    util::SysTime launch_start{};
    flags::FlagMap applied_flags;
    roblox::LaunchTarget requested;  // the target as the launch received it
    config::Settings settings;       // the launch's copy
};

// Roblox runs: the running status, the window step, the flag check (up to a minute), the end of
// the launch's versions watcher, the last-launch record and a fresh detection. Never fails.
void finish_launch(const LaunchContext& ctx, shell::Shell* shell, const LaunchFinish& finish,
                   std::optional<roblox::VersionsWatcher>& watcher, std::stop_token stop = {});

}  // namespace corvyn::session
