#pragma once

// An in-memory process table for tests of everything that lists, starts or ends processes.

#include <mutex>
#include <optional>
#include <vector>

#include "platform/processes.h"

namespace corvyn::testing {

class FakeProcesses final : public platform::Processes {
public:
    // The snapshot every list() returns until changed; an error makes list() fail.
    void set_processes(std::vector<platform::ProcessInfo> processes);
    void set_list_error(std::optional<util::IoError> error);
    // What start() answers; by default a new pid from 1000 on, which then shows in the list
    // under the program's file name.
    void set_start_result(tl::expected<platform::Started, util::IoError> result);

    std::vector<platform::StartRequest> started() const;
    std::vector<std::uint32_t> ended() const;

    tl::expected<std::vector<platform::ProcessInfo>, util::IoError> list() override;
    tl::expected<platform::Started, util::IoError> start(
        const platform::StartRequest& request) override;
    // Removes the process from the table.
    tl::expected<void, util::IoError> end(std::uint32_t pid) override;
    // Exited when the pid is not in the table, else TimedOut (no time passes).
    platform::WaitResult wait(std::uint32_t pid, std::chrono::milliseconds timeout,
                              std::stop_token stop) override;

private:
    mutable std::mutex mutex_;
    std::vector<platform::ProcessInfo> processes_;
    std::optional<util::IoError> list_error_;
    std::optional<tl::expected<platform::Started, util::IoError>> start_result_;
    std::vector<platform::StartRequest> started_;
    std::vector<std::uint32_t> ended_;
    std::uint32_t next_pid_ = 1000;
};

// An entry with a name and pid (the rest zero).
platform::ProcessInfo process_entry(std::string name, std::uint32_t pid,
                                    std::int64_t create_time = 0);

}  // namespace corvyn::testing
