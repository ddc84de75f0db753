/*
 * Answers questions about Roblox processes from one snapshot of the process table per call,
 * fetched through platform::Processes. Players are split into running and idle by combining one
 * visible-window query for all of them with their creation times, converted from 100 ns file time
 * by file_time_to_sys. end_idle_players takes the idle half of that split and ends each pid
 * through terminate_process, logging each failure.
 */
#include "roblox/process.h"

#include <algorithm>
#include <limits>

#include "core/logging.h"
#include "roblox/terminate.h"
#include "util/text.h"

namespace corvyn::roblox {

namespace {

const core::Logger process_log{"corvyn::roblox::process"};

}  // namespace

tl::expected<std::vector<ProcessEntry>, util::IoError> list_processes(
    platform::Processes& processes) {
    return processes.list();
}

tl::expected<std::vector<ProcessEntry>, util::IoError> list_processes_named(
    platform::Processes& processes, std::string_view name) {
    return processes.list_named(name);
}

bool names_equal_ignore_case(std::string_view a, std::string_view b) {
    return util::ascii_iequals(a, b);
}

// A failed snapshot yields an empty list, which callers can't tell apart from no player running.
std::vector<std::uint32_t> roblox_player_pids(platform::Processes& processes) {
    std::vector<std::uint32_t> pids;
    auto snapshot = list_processes_named(processes, kPlayerExe);
    if (!snapshot) return pids;
    for (const auto& entry : processes_named(*snapshot, kPlayerExe)) pids.push_back(entry.pid);
    return pids;
}

bool is_installer_running(platform::Processes& processes) {
    auto snapshot = list_processes_named(processes, kInstallerExe);
    if (!snapshot) return false;
    return !std::ranges::empty(processes_named(*snapshot, kInstallerExe));
}

util::SysTime file_time_to_sys(std::int64_t file_time) {
    // Nanoseconds since 1970 in 64 bits reach from 1677 to 2262; times outside are held at the ends.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 100;
    // Guards the subtraction below: for a file_time this close to the minimum, subtracting the
    // epoch constant would overflow int64, so the result is clamped first.
    if (file_time < std::numeric_limits<std::int64_t>::min() + platform::kFileTimeUnixEpoch)
        return util::SysTime::min();
    const std::int64_t units = file_time - platform::kFileTimeUnixEpoch;
    // kLimit keeps units * 100 inside int64; anything past it saturates to the ends of SysTime
    // instead of overflowing.
    if (units > kLimit) return util::SysTime::max();
    if (units < -kLimit) return util::SysTime::min();
    return util::SysTime(std::chrono::nanoseconds(units * 100));
}

std::int64_t sys_to_file_time(util::SysTime time) {
    // Integer division truncates toward zero, so a time before 1970 that isn't a whole 100-tick
    // step is rounded toward the epoch.
    return time.time_since_epoch().count() / 100 + platform::kFileTimeUnixEpoch;
}

PlayerSplit split_roblox_players(const std::vector<ProcessEntry>& snapshot,
                                 platform::ProcessWindows& windows, util::SysTime now) {
    std::vector<std::uint32_t> players;
    std::vector<std::int64_t> created;
    for (const auto& entry : processes_named(snapshot, kPlayerExe)) {
        players.push_back(entry.pid);
        created.push_back(entry.create_time);
    }
    PlayerSplit split;
    if (players.empty()) return split;
    // One window query covers every player, so each pid is looked up in its result rather than
    // asked about separately.
    const auto shown = windows.pids_with_visible_window(players);
    for (size_t i = 0; i < players.size(); ++i) {
        bool has_window = std::find(shown.begin(), shown.end(), players[i]) != shown.end();
        // A creation time before 1970 counts as missing; one in the future (the clock was set
        // back) makes no player young.
        bool young = false;
        // Checking against the epoch first also keeps file_time_to_sys from being fed a pre-1970
        // value. Example: created 5 s before now gives an age of 5 s, under the 20 s grace, so the
        // player is running without a window; one created 30 s ago with no window is idle.
        if (created[i] >= platform::kFileTimeUnixEpoch) {
            const auto age = now - file_time_to_sys(created[i]);
            young = age >= util::SysTime::duration::zero() && age < kPlayerStartGrace;
        }
        (has_window || young ? split.running : split.idle).push_back(players[i]);
    }
    return split;
}

std::vector<std::uint32_t> running_roblox_pids(platform::Processes& processes,
                                               platform::ProcessWindows& windows,
                                               util::SysTime now) {
    auto snapshot = list_processes_named(processes, kPlayerExe);
    if (!snapshot) return {};
    return split_roblox_players(*snapshot, windows, now).running;
}

size_t end_idle_players(platform::Processes& processes, platform::ProcessWindows& windows,
                        util::SysTime now) {
    auto snapshot = list_processes_named(processes, kPlayerExe);
    if (!snapshot) return 0;
    return end_idle_players(processes, split_roblox_players(*snapshot, windows, now).idle);
}

size_t end_idle_players(platform::Processes& processes, const std::vector<std::uint32_t>& idle) {
    size_t ended = 0;
    // Wraps the platform call in EndProcess so terminate_process can treat NotFound as done; a
    // player that exited after the snapshot still counts toward the returned total.
    const EndProcess end = [&processes](std::uint32_t pid) { return processes.end(pid); };
    for (std::uint32_t pid : idle) {
        if (auto done = terminate_process(end, pid); !done)
            process_log.warn("Couldn't end Roblox's idle process {}: {}", pid, done.error().text);
        else
            ++ended;
    }
    return ended;
}

}  // namespace corvyn::roblox
