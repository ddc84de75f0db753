#pragma once

// One snapshot of the process table per call, and the questions the rest of the program asks
// of it: which Roblox players run, whether Roblox's installer runs, which entries carry a name.

#include <tl/expected.hpp>

#include <cstdint>
#include <ranges>
#include <string_view>
#include <vector>

#include "platform/processes.h"
#include "util/io_error.h"

namespace corvyn::roblox {

using ProcessEntry = platform::ProcessInfo;

inline constexpr std::string_view kPlayerExe = "RobloxPlayerBeta.exe";
inline constexpr std::string_view kInstallerExe = "RobloxPlayerInstaller.exe";

// A new snapshot of the running processes, in the order the system gives them.
tl::expected<std::vector<ProcessEntry>, util::IoError> list_processes(
    platform::Processes& processes);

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

}  // namespace corvyn::roblox
