#pragma once

// Waiting for the started Roblox player to count as up, also through an update Roblox makes of
// itself first. The rules are a state machine over (wait state, one process snapshot, now) so
// that their time limits can be tested on a manual clock; `wait_for_player` drives it.

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/problem.h"
#include "util/time.h"

namespace corvyn::session {

// Roblox's download page and website domain, named in the problems that send the user there.
inline constexpr std::string_view kRobloxDownloadPage = "https://www.roblox.com/download";
inline constexpr std::string_view kRobloxWebsiteDomain = "roblox.com";

// What one poll needs of the process list.
struct WaitSnapshot {
    // The pids of the processes named "RobloxPlayerBeta.exe" (ASCII case ignored), in list order.
    std::vector<uint32_t> players;
    // Whether a process named "RobloxPlayerInstaller.exe" is in the list.
    bool installer = false;
};

struct WaitStep {
    enum class Kind { Continue, Succeeded, Failed };
    Kind kind = Kind::Continue;
    uint32_t pid = 0;                     // Succeeded
    std::optional<core::Problem> problem;  // Failed
    // This poll first saw Roblox's installer: log it and set the status to updating.
    bool began_updating = false;
    // The success came from the started process staying up after the installer left.
    bool same_process_after_update = false;
};

class PlayerWait {
public:
    // `started_pid` is 0 when the system couldn't tell the started process's id.
    PlayerWait(uint32_t started_pid, util::MonoTime t0);

    // One poll; the first rule that ends the wait decides. Every time rule is strict: exactly the
    // limit does not pass it.
    WaitStep poll(const WaitSnapshot& snapshot, util::MonoTime now);

    bool updating() const { return updating_; }
    bool seen() const { return seen_; }

private:
    uint32_t pid_;
    util::MonoTime t0_;
    bool seen_ = false;
    bool updating_ = false;
    std::optional<util::MonoTime> installer_gone_since_;
    std::optional<util::MonoTime> same_process_since_;
    std::optional<util::MonoTime> zero_pid_since_;
};

inline constexpr std::chrono::milliseconds kWaitPollInterval{300};

// What the wait ended with: the pid that counts as Roblox, a problem, or neither when the stop
// token ended it first.
struct WaitOutcome {
    std::optional<uint32_t> pid;
    std::optional<core::Problem> problem;
};

// Polls at once and every 300 ms until the rules end the wait. `snapshot` takes one process list
// per poll (a failed list is an empty snapshot); `on_updating` runs once when Roblox's installer
// is first seen (the launch sets its status to updating). Logs the two info lines of the wait.
WaitOutcome wait_for_player(uint32_t started_pid, const util::Clock& clock,
                            const std::function<WaitSnapshot()>& snapshot,
                            const std::function<void()>& on_updating, std::stop_token stop);

core::Problem closed_immediately_problem();
core::Problem update_incomplete_problem();
// "Roblox didn't start within {seconds} seconds."
core::Problem didnt_start_problem(int seconds);

}  // namespace corvyn::session
