#pragma once

// One snapshot of the process table per call, and the questions the rest of the program asks
// of it: which Roblox players run, whether Roblox's installer runs, which entries carry a name.

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <ranges>
#include <string_view>
#include <vector>

#include "platform/process_windows.h"
#include "platform/processes.h"
#include "util/io_error.h"
#include "util/time.h"

namespace corvyn::roblox {

using ProcessEntry = platform::ProcessInfo;

inline constexpr std::string_view kPlayerExe = "RobloxPlayerBeta.exe";
inline constexpr std::string_view kInstallerExe = "RobloxPlayerInstaller.exe";

// A new snapshot of the running processes, in the order the system gives them.
tl::expected<std::vector<ProcessEntry>, util::IoError> list_processes(
    platform::Processes& processes);

// The entries of a new snapshot named `name` (ASCII case ignored), in snapshot order; cheaper
// than the whole snapshot where only a few processes matter.
tl::expected<std::vector<ProcessEntry>, util::IoError> list_processes_named(
    platform::Processes& processes, std::string_view name);

// Same length in bytes and equal once ASCII capitals are folded; other bytes compare exactly.
bool names_equal_ignore_case(std::string_view a, std::string_view b);

// The entries named `name` (ASCII case ignored), in snapshot order: a lazy walk over the
// borrowed snapshot, which must outlive it.
inline auto processes_named(const std::vector<ProcessEntry>& snapshot, std::string_view name) {
    return snapshot | std::views::filter([name](const ProcessEntry& entry) {
               return names_equal_ignore_case(entry.name, name);
           });
}
void processes_named(std::vector<ProcessEntry>&& snapshot, std::string_view name) = delete;

// The pids of every RobloxPlayerBeta.exe, in snapshot order; empty when the list can't be read.
std::vector<std::uint32_t> roblox_player_pids(platform::Processes& processes);

// Whether RobloxPlayerInstaller.exe runs; false when the list can't be read.
bool is_installer_running(platform::Processes& processes);

// A process's creation time (100 ns units since 1601-01-01 UTC) as a system time, and back.
util::SysTime file_time_to_sys(std::int64_t file_time);
std::int64_t sys_to_file_time(util::SysTime time);

// A player younger than this counts as running even before it shows a window.
inline constexpr std::chrono::seconds kPlayerStartGrace{20};

// The players of a snapshot, in snapshot order: running ones have a visible top-level window
// with no owner or were created less than 20 seconds before `now`; the others idle in the tray.
struct PlayerSplit {
    std::vector<std::uint32_t> running;
    std::vector<std::uint32_t> idle;
    bool operator==(const PlayerSplit&) const = default;
};
PlayerSplit split_roblox_players(const std::vector<ProcessEntry>& snapshot,
                                 platform::ProcessWindows& windows, util::SysTime now);

// The players that count as running; empty when the list can't be read.
std::vector<std::uint32_t> running_roblox_pids(platform::Processes& processes,
                                               platform::ProcessWindows& windows,
                                               util::SysTime now);

// Ends the players idling in the tray, in snapshot order; one that can't be ended is logged and
// skipped. Returns how many were ended.
size_t end_idle_players(platform::Processes& processes, platform::ProcessWindows& windows,
                        util::SysTime now);
// The same for idle players already found in a snapshot.
size_t end_idle_players(platform::Processes& processes, const std::vector<std::uint32_t>& idle);

}  // namespace corvyn::roblox
