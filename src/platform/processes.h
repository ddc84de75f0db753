#pragma once

// The system's processes: one snapshot of the process table, starting a program with a priority
// class and a processor affinity, ending a process and waiting for one to end. Created once at
// start and held by the application state; tests substitute their own.

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/io_error.h"

namespace corvyn::platform {

// One process of a snapshot.
struct ProcessInfo {
    std::string name;                // the executable's file name, e.g. "RobloxPlayerBeta.exe"
    std::uint64_t working_set = 0;   // resident bytes
    std::uint64_t private_bytes = 0; // resident bytes not shared with other processes
    std::uint64_t cpu_time = 0;      // user plus kernel time, 100 ns units
    std::int64_t create_time = 0;    // 100 ns units since 1601-01-01 UTC
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::uint32_t thread_count = 0;

    bool operator==(const ProcessInfo&) const = default;
};

// File-time units (100 ns since 1601-01-01 UTC) at 1970-01-01 UTC.
inline constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000;

// The priority a started program runs at.
enum class PriorityClass { Normal, AboveNormal, High };

// "Normal", "AboveNormal", "High".
std::string_view priority_class_name(PriorityClass priority);

struct StartRequest {
    std::filesystem::path program;
    std::filesystem::path working_dir;
    std::vector<std::string> arguments;  // after the program itself; passed as they are, no shell
    PriorityClass priority = PriorityClass::Normal;
    std::optional<std::uint64_t> affinity;  // bit i = logical processor i; none = all
};

struct Started {
    std::uint32_t pid = 0;
    // The system's message when it refused the priority; the program then runs at normal
    // priority.
    std::optional<std::string> priority_warning;
    // The system's message when it refused the affinity; the program then runs on every
    // processor it was allowed before.
    std::optional<std::string> affinity_warning;
};

enum class WaitResult { Exited, TimedOut, Stopped };

class Processes {
public:
    virtual ~Processes() = default;

    // A new snapshot of the running processes. Processes that have ended but not yet been
    // collected are left out.
    virtual tl::expected<std::vector<ProcessInfo>, util::IoError> list() = 0;

    // The entries of a snapshot whose name equals `name` ignoring ASCII case, in snapshot
    // order. Implementations may keep names between calls to spare reading every process.
    virtual tl::expected<std::vector<ProcessInfo>, util::IoError> list_named(std::string_view name);

    // Starts a program with null standard streams. The start fails only when the program
    // itself can't be started; a refused priority or affinity is reported in `Started`.
    virtual tl::expected<Started, util::IoError> start(const StartRequest& request) = 0;

    // Ends a process at once. A process that is already gone is not an error.
    virtual tl::expected<void, util::IoError> end(std::uint32_t pid) = 0;

    // Waits until the process has ended (and, for one this object started, been collected),
    // the time runs out or `stop` is requested.
    virtual WaitResult wait(std::uint32_t pid, std::chrono::milliseconds timeout,
                            std::stop_token stop) = 0;
};

// The system's implementation.
std::unique_ptr<Processes> make_system_processes();

}  // namespace corvyn::platform
