#pragma once

// Small helpers over what a test sees of corvyn-testhost: its events and the programs it starts.

#include <signal.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/event_stream.h"
#include "support/testhost_process.h"

namespace corvyn::testing {

inline bool has_event(const std::vector<Event>& events, std::string_view name) {
    for (const auto& event : events)
        if (event.name == name) return true;
    return false;
}

// Ends a fake program the host started, when it is still the program at that pid.
inline void end_fake_program(int pid, const std::filesystem::path& program) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec && exe == std::filesystem::weakly_canonical(program)) ::kill(pid, SIGKILL);
}

}  // namespace corvyn::testing
