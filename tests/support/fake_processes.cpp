/*
 * Stands in for the system's process table with a list tests set, all behind one mutex. list hands
 * back a copy of the table or the error set with set_list_error. start logs every request, then
 * answers with the set result if there is one, or else gives the next pid from 1000 and adds an
 * entry under the program's file name. end logs the pid and drops it from the table. wait only
 * checks whether the pid is in the table and never sleeps.
 */
#include "support/fake_processes.h"

#include <algorithm>

namespace corvyn::testing {

void FakeProcesses::set_processes(std::vector<platform::ProcessInfo> processes) {
    std::lock_guard lock(mutex_);
    processes_ = std::move(processes);
}

void FakeProcesses::set_list_error(std::optional<util::IoError> error) {
    std::lock_guard lock(mutex_);
    list_error_ = std::move(error);
}

void FakeProcesses::set_start_result(tl::expected<platform::Started, util::IoError> result) {
    std::lock_guard lock(mutex_);
    start_result_ = std::move(result);
}

std::vector<platform::StartRequest> FakeProcesses::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::vector<std::uint32_t> FakeProcesses::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

tl::expected<std::vector<platform::ProcessInfo>, util::IoError> FakeProcesses::list() {
    std::lock_guard lock(mutex_);
    // A set error wins over the table for every call until it is cleared with nullopt.
    if (list_error_) return tl::unexpected(*list_error_);
    return processes_;
}

tl::expected<platform::Started, util::IoError> FakeProcesses::start(
    const platform::StartRequest& request) {
    std::lock_guard lock(mutex_);
    started_.push_back(request);
    // A set result is returned as given and adds nothing to the table.
    if (start_result_) return *start_result_;
    platform::Started started;
    // For example, the first default start gets 1000 and the next 1001, and each shows in later
    // lists.
    started.pid = next_pid_++;
    processes_.push_back(process_entry(request.program.filename().string(), started.pid));
    return started;
}

tl::expected<void, util::IoError> FakeProcesses::end(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    ended_.push_back(pid);
    // An unknown pid is still logged as ended, and the call succeeds.
    std::erase_if(processes_, [pid](const platform::ProcessInfo& p) { return p.pid == pid; });
    return {};
}

platform::WaitResult FakeProcesses::wait(std::uint32_t pid, std::chrono::milliseconds,
                                         std::stop_token stop) {
    std::lock_guard lock(mutex_);
    bool present = std::any_of(processes_.begin(), processes_.end(),
                               [pid](const platform::ProcessInfo& p) { return p.pid == pid; });
    if (!present) return platform::WaitResult::Exited;
    // Because no time passes, a caller looping on TimedOut spins until the entry is removed or
    // stop is requested.
    return stop.stop_requested() ? platform::WaitResult::Stopped : platform::WaitResult::TimedOut;
}

platform::ProcessInfo process_entry(std::string name, std::uint32_t pid, std::int64_t create_time) {
    platform::ProcessInfo info;
    info.name = std::move(name);
    info.pid = pid;
    info.create_time = create_time;
    return info;
}

}  // namespace corvyn::testing
