#pragma once

// The Linux implementation of `Processes`: the process table from /proc, programs started with
// fork and exec, and every child collected by a reaper thread so none is left a zombie.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/proc_cache.h"
#include "platform/processes.h"

namespace corvyn::platform {

// The fields of /proc/<pid>/stat that the snapshot uses.
struct ProcStat {
    std::uint32_t pid = 0;
    char state = '?';
    std::uint32_t ppid = 0;
    std::uint64_t flags = 0;
    std::uint64_t utime_ticks = 0;
    std::uint64_t stime_ticks = 0;
    std::uint32_t threads = 0;
    std::uint64_t start_ticks = 0;  // since boot
    std::uint64_t rss_pages = 0;
};

// Parses the text of /proc/<pid>/stat; the command name in parentheses may hold anything.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// A process's name from its NUL-separated command line and the target of its exe link (empty
// when unreadable). The exe link's file name, except that a Windows program (a first argument
// naming an ".exe", with either separator) keeps its own name, since the exe link then names
// the loader that runs it. The command line stands in when the exe link can't be read.
std::string process_name(std::string_view cmdline, std::string_view exe_target);

// The nice value of each priority class.
int nice_value(PriorityClass priority);

// How a started child's priority and affinity are set; tests inject refusals, since CI runs
// as root where the system never refuses. Each returns 0 or an errno value.
struct ProcessControl {
    std::function<int(int pid, int nice)> set_nice;
    std::function<int(int pid, std::uint64_t mask)> set_affinity;
};
ProcessControl system_process_control();

// Whether a process exists and has not ended (zombies count as ended).
bool process_alive(std::uint32_t pid);

class LinuxProcesses final : public Processes {
public:
    explicit LinuxProcesses(ProcessControl control = system_process_control(),
                            std::filesystem::path proc_root = "/proc", ProcCacheTuning tuning = {});
    ~LinuxProcesses() override;
    LinuxProcesses(const LinuxProcesses&) = delete;
    LinuxProcesses& operator=(const LinuxProcesses&) = delete;

    tl::expected<std::vector<ProcessInfo>, util::IoError> list() override;
    // Names are kept between calls: only new, young and a few rotating processes are read again.
    tl::expected<std::vector<ProcessInfo>, util::IoError> list_named(std::string_view name) override;
    tl::expected<Started, util::IoError> start(const StartRequest& request) override;
    tl::expected<void, util::IoError> end(std::uint32_t pid) override;
    WaitResult wait(std::uint32_t pid, std::chrono::milliseconds timeout,
                    std::stop_token stop) override;

private:
    class Reaper;
    struct NameIndex;

    ProcessControl control_;
    std::filesystem::path proc_root_;
    std::unique_ptr<Reaper> reaper_;
    std::unique_ptr<NameIndex> names_;
};

}  // namespace corvyn::platform
