#include "roblox/process.h"

#include "util/text.h"

namespace corvyn::roblox {

tl::expected<std::vector<ProcessEntry>, util::IoError> list_processes(
    platform::Processes& processes) {
    return processes.list();
}

bool names_equal_ignore_case(std::string_view a, std::string_view b) {
    return util::ascii_iequals(a, b);
}

std::vector<std::uint32_t> roblox_player_pids(platform::Processes& processes) {
    std::vector<std::uint32_t> pids;
    auto snapshot = list_processes(processes);
    if (!snapshot) return pids;
    for (const auto& entry : processes_named(*snapshot, kPlayerExe)) pids.push_back(entry.pid);
    return pids;
}

bool is_installer_running(platform::Processes& processes) {
    auto snapshot = list_processes(processes);
    if (!snapshot) return false;
    return !std::ranges::empty(processes_named(*snapshot, kInstallerExe));
}

}  // namespace corvyn::roblox
