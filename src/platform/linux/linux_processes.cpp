/*
 * Lists, names, starts, ends and waits for Linux processes, reading the /proc texts under a
 * configurable root and starting programs with fork and execve. list() walks every numeric entry.
 * list_named() first narrows the pids through the cached names of NameIndex, under its mutex, then
 * rereads each candidate in full. start() holds the forked child on a socket pair until priority
 * and affinity are applied through ProcessControl, and learns of a failed chdir or exec through a
 * close-on-exec pipe. It hands every child it forked to the Reaper, whose thread collects children
 * as they end. wait() and end() block on the Reaper for those children; other processes are polled
 * through process_alive().
 */
#include "platform/linux/linux_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/linux/fd.h"
#include "platform/os_error.h"
#include "util/fs.h"
#include "util/text.h"

// The parent's environment, passed whole to execve so the program inherits it.
extern char** environ;

namespace corvyn::platform {

namespace {


// Bit of the stat flags field that read_process uses to leave kernel threads out.
constexpr std::uint64_t kKernelThreadFlag = 0x00200000;  // PF_KTHREAD


// Reads at most `limit` bytes of a small system file; none when it can't be opened or read.
std::optional<std::string> read_small(const char* path, size_t limit) {
    Fd file{::open(path, O_RDONLY | O_CLOEXEC)};
    if (!file.valid()) return std::nullopt;
    std::string out(limit, '\0');
    size_t used = 0;
    // read may return fewer bytes than asked, so reads repeat until end of file or the limit, and
    // EINTR retries. A longer file is cut at `limit` without an error.
    while (used < limit) {
        ssize_t n = ::read(file.get(), out.data() + used, limit - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    out.resize(used);
    return out;
}

// A failed readlink, or an empty target, gives an empty string. A target longer than PATH_MAX is
// cut.
std::string read_link(const char* path) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(path, buffer, sizeof buffer);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

// The whole text must be a number. Empty text fails because from_chars finds nothing to convert.
template <typename T>
bool parse_proc_number(std::string_view text, T& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// With windows_separators a backslash also ends a folder, so "C:\Games\Tool.exe" gives "Tool.exe".
// A path without any separator is returned whole.
std::string_view base_name(std::string_view path, bool windows_separators) {
    size_t cut = windows_separators ? path.find_last_of("/\\") : path.rfind('/');
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Ticks of `hz` per second converted to `units` per second without overflowing.
std::uint64_t ticks_to(std::uint64_t ticks, std::uint64_t hz, std::uint64_t units) {
    // Example: 250 ticks at hz 100, converted to 10,000,000 units per second, give 2 * 10,000,000
    // + 50 * 10,000,000 / 100 = 25,000,000. hz must not be 0, which time_base() ensures.
    return ticks / hz * units + ticks % hz * units / hz;
}

// The conversions a listing needs; the defaults stay when sysconf can't tell.
struct TimeBase {
    std::int64_t boot_epoch_ns = 0;  // wall time of boot, ns since 1970
    std::uint64_t hz = 100;
    std::uint64_t page_size = 4096;
};

TimeBase time_base() {
    TimeBase base;
    timespec real{}, boot{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    // Wall time now, less the time since boot (CLOCK_BOOTTIME counts suspended time too), gives
    // the wall time of boot, to which start times since boot are added. Folding seconds and
    // nanoseconds into one sum copes with a negative nanosecond difference.
    base.boot_epoch_ns = (static_cast<std::int64_t>(real.tv_sec) - boot.tv_sec) * 1'000'000'000 +
                         (real.tv_nsec - boot.tv_nsec);
    long hz = ::sysconf(_SC_CLK_TCK);
    if (hz > 0) base.hz = static_cast<std::uint64_t>(hz);
    long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) base.page_size = static_cast<std::uint64_t>(page);
    return base;
}

std::string error_message(int err) { return std::system_category().message(err); }

}  // namespace

// Example: "1234 (my (odd) prog) S 1 ..." gives pid 1234, state 'S' and parent 1. The last ')' is
// searched for because the command name may itself hold spaces and parentheses.
std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    ProcStat st;
    if (!parse_proc_number(util::trim_ascii(text.substr(0, open)), st.pid)) return std::nullopt;

    // The fields after the command name, numbered as in proc(5) from field 3 (state).
    std::vector<std::string_view> fields;
    std::string_view rest = text.substr(close + 1);
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\n')) ++i;
        size_t start = i;
        while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
        if (i > start) fields.push_back(rest.substr(start, i - start));
    }
    // fields[0] is field 3, so field(24), the highest read, needs at least 22 fields; the size is
    // checked before any field() call.
    auto field = [&](size_t number) { return fields[number - 3]; };
    if (fields.size() < 24 - 2) return std::nullopt;
    // The state is a single letter; anything longer means the text is not a stat line.
    if (field(3).size() != 1) return std::nullopt;
    st.state = field(3)[0];
    std::int64_t rss = 0;
    if (!parse_proc_number(field(4), st.ppid) || !parse_proc_number(field(9), st.flags) ||
        !parse_proc_number(field(14), st.utime_ticks) ||
        !parse_proc_number(field(15), st.stime_ticks) ||
        !parse_proc_number(field(20), st.threads) ||
        !parse_proc_number(field(22), st.start_ticks) || !parse_proc_number(field(24), rss))
        return std::nullopt;
    // rss is read signed, and a negative value counts as 0 pages.
    st.rss_pages = rss > 0 ? static_cast<std::uint64_t>(rss) : 0;
    return st;
}

// Example: argv[0] "Z:\apps\Tool.EXE" with the exe link "/usr/bin/loader" gives "Tool.EXE". Names
// longer than four characters that end in ".exe", in any case, keep the command line's name;
// otherwise the exe link's base name wins.
std::string process_name(std::string_view cmdline, std::string_view exe_target) {
    std::string_view argv0 = cmdline.substr(0, cmdline.find('\0'));
    std::string_view from_cmdline = base_name(argv0, true);

    constexpr std::string_view deleted = " (deleted)";
    // The kernel adds " (deleted)" to the link of a program file that was removed. It is cut so
    // the name stays the file's own.
    if (exe_target.ends_with(deleted)) exe_target.remove_suffix(deleted.size());
    std::string_view from_exe = base_name(exe_target, false);

    bool windows_program =
        from_cmdline.size() > 4 &&
        util::ascii_iequals(from_cmdline.substr(from_cmdline.size() - 4), ".exe");
    // An unreadable exe link (empty target) also falls back to the command line's name. When both
    // are empty, the name is empty.
    if (windows_program || from_exe.empty()) return std::string(from_cmdline);
    return std::string(from_exe);
}

// Lower nice values run sooner, and going below 0 usually needs privilege; start() reports such a
// refusal as a warning. Normal, and any value not listed, gives 0.
int nice_value(PriorityClass priority) {
    switch (priority) {
        case PriorityClass::AboveNormal: return -5;
        case PriorityClass::High: return -10;
        case PriorityClass::Normal: break;
    }
    return 0;
}

ProcessControl system_process_control() {
    return ProcessControl{
        [](int pid, int nice) {
            // Each function returns 0 on success or the errno of the failed call.
            return ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice) == 0 ? 0 : errno;
        },
        [](int pid, std::uint64_t mask) {
            cpu_set_t set;
            CPU_ZERO(&set);
            // Bit n of the mask selects CPU n, so only the first 64 CPUs can be named.
            for (int cpu = 0; cpu < 64; ++cpu)
                if (mask & (std::uint64_t{1} << cpu)) CPU_SET(cpu, &set);
            return ::sched_setaffinity(pid, sizeof set, &set) == 0 ? 0 : errno;
        },
    };
}

// Pid 0, a stat that can't be read or parsed, and the zombie and dead states all count as not
// alive. This reads /proc itself, whatever root a LinuxProcesses was given.
bool process_alive(std::uint32_t pid) {
    if (pid == 0) return false;
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    auto text = read_small(path.c_str(), 1024);
    if (!text) return false;
    auto st = parse_proc_stat(*text);
    return st && st->state != 'Z' && st->state != 'X' && st->state != 'x';
}

// Collects every child this object started as soon as it ends. Each child has a pidfd that
// becomes readable when it exits; where pidfds are missing the thread looks every 200 ms.
// Only our own children are waited for, never "any child", so children of other components
// (the desktop toolkit's, say) are left to them.
class LinuxProcesses::Reaper {
public:
    // If eventfd fails, wake_ stays invalid and run() falls back to looking every 200 ms.
    Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // Stopping the thread wakes its poll through the stop callback. The remaining pidfds are
    // closed only after the join, so none is closed while it is polled. Children still running are
    // neither killed nor collected.
    ~Reaper() {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        for (auto& [pid, fd] : children_)
            if (fd >= 0) ::close(fd);
    }

    void add(pid_t pid) {
        // pidfd_open may fail; -1 is then stored, which puts run() on its 200 ms timeout.
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        {
            std::lock_guard lock(mutex_);
            children_[pid] = pidfd;
            // The thread starts with the first child and then serves all later ones.
            if (!thread_.joinable())
                thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
        }
        // The wake makes run() rebuild its poll set, so the new pidfd is watched.
        wake();
    }

    // True from add() until collect() has waited for the child.
    bool tracked(pid_t pid) {
        std::lock_guard lock(mutex_);
        return children_.contains(pid);
    }

    WaitResult wait_collected(pid_t pid, std::chrono::steady_clock::time_point deadline,
                              std::stop_token stop) {
        std::unique_lock lock(mutex_);
        // The predicate also holds for a pid never added, which returns Exited at once. A stop
        // request or the deadline returns false, and the two are told apart below.
        if (cv_.wait_until(lock, stop, deadline, [&] { return !children_.contains(pid); }))
            return WaitResult::Exited;
        return stop.stop_requested() ? WaitResult::Stopped : WaitResult::TimedOut;
    }

private:
    void wake() {
        std::uint64_t one = 1;
        // The result is ignored: the eventfd only needs to become readable.
        if (wake_.valid()) [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
    }

    void run(std::stop_token stop) {
        ::pthread_setname_np(::pthread_self(), "corvyn-reaper");
        // A stop request writes to the eventfd, so a poll with no timeout returns.
        std::stop_callback on_stop(stop, [this] { wake(); });
        std::vector<pollfd> fds;
        while (!stop.stop_requested()) {
            fds.clear();
            // Without an eventfd, or with a child that has no pidfd, poll times out after 200 ms.
            // Otherwise it sleeps until a pidfd or the eventfd turns readable.
            bool without_fd = !wake_.valid();
            if (wake_.valid()) fds.push_back({wake_.get(), POLLIN, 0});
            {
                // The set is copied under the lock and polled without it, so add() and the waiters
                // aren't blocked during the poll.
                std::lock_guard lock(mutex_);
                for (auto& [pid, fd] : children_) {
                    if (fd >= 0)
                        fds.push_back({fd, POLLIN, 0});
                    else
                        without_fd = true;
                }
            }
            ::poll(fds.data(), fds.size(), without_fd ? 200 : -1);
            std::uint64_t count;
            // The nonblocking read resets the eventfd counter, so the next poll blocks again.
            // collect() runs after every wake, whatever caused it.
            if (wake_.valid()) [[maybe_unused]] auto n = ::read(wake_.get(), &count, sizeof count);
            collect();
        }
    }

    void collect() {
        std::lock_guard lock(mutex_);
        bool any = false;
        for (auto it = children_.begin(); it != children_.end();) {
            int status = 0;
            // With WNOHANG, 0 means the child still runs and it stays. Reaping it, or ECHILD when
            // the pid is no longer ours to wait for, removes the entry and closes its pidfd; other
            // errors leave the entry for the next round.
            pid_t r = ::waitpid(it->first, &status, WNOHANG);
            if (r == it->first || (r < 0 && errno == ECHILD)) {
                if (it->second >= 0) ::close(it->second);
                it = children_.erase(it);
                any = true;
            } else {
                ++it;
            }
        }
        // Waiters in wait_collected() recheck their pid.
        if (any) cv_.notify_all();
    }

    Fd wake_;
    std::mutex mutex_;
    // The _any variant is needed for waits that take a stop_token.
    std::condition_variable_any cv_;
    std::map<pid_t, int> children_;  // pid -> pidfd, or -1
    std::jthread thread_;            // last: stopped and joined before the rest goes
};

// Names per pid, kept between list_named() calls; the mutex serialises refresh and each on the
// cache.
struct LinuxProcesses::NameIndex {
    explicit NameIndex(ProcCacheTuning tuning) : cache(tuning) {}
    std::mutex mutex;
    ProcCache<std::string> cache;
};

// The Reaper exists from construction, but its thread starts only with the first child.
LinuxProcesses::LinuxProcesses(ProcessControl control, std::filesystem::path proc_root, ProcCacheTuning tuning)
    : control_(std::move(control)),
      proc_root_(std::move(proc_root)),
      reaper_(std::make_unique<Reaper>()),
      names_(std::make_unique<NameIndex>(tuning)) {}

// Defined here, where Reaper and NameIndex are complete types, as unique_ptr's deleter needs.
LinuxProcesses::~LinuxProcesses() = default;

namespace {

// "<root>/<pid>/"
std::string process_dir(const std::string& root, std::uint32_t pid) {
    // The trailing slash lets file names be appended directly.
    return root + "/" + std::to_string(pid) + "/";
}

std::string read_process_name(const std::string& dir_path) {
    std::string path = dir_path + "cmdline";
    // At most 4096 bytes of the command line are read; an unreadable one counts as empty.
    std::string cmdline = read_small(path.c_str(), 4096).value_or("");
    path = dir_path + "exe";
    return process_name(cmdline, read_link(path.c_str()));
}

// One process's entry; none when it ended meanwhile, is a zombie or a kernel thread.
std::optional<ProcessInfo> read_process(const std::string& dir_path, std::uint32_t pid, const TimeBase& base) {
    std::string path = dir_path + "stat";
    auto stat_text = read_small(path.c_str(), 4096);
    if (!stat_text) return std::nullopt;
    auto st = parse_proc_stat(*stat_text);
    if (!st) return std::nullopt;
    if (st->state == 'Z' || st->state == 'X' || st->state == 'x') return std::nullopt;
    // Kernel threads run no program of their own.
    if (st->flags & kKernelThreadFlag) return std::nullopt;

    ProcessInfo info;
    info.name = read_process_name(dir_path);
    info.pid = pid;
    info.parent_pid = st->ppid;
    info.thread_count = st->threads;
    // working_set is the resident pages in bytes. cpu_time is user plus system time in 100 ns
    // units.
    info.working_set = st->rss_pages * base.page_size;
    info.cpu_time = ticks_to(st->utime_ticks + st->stime_ticks, base.hz, 10'000'000);
    // Example at hz 100: start_ticks 500 is 5,000,000,000 ns after boot, added to the boot's wall
    // time. Dividing by 100 gives 100 ns units, offset by kFileTimeUnixEpoch.
    std::int64_t started_ns =
        base.boot_epoch_ns + static_cast<std::int64_t>(ticks_to(st->start_ticks, base.hz, 1'000'000'000));
    info.create_time = kFileTimeUnixEpoch + started_ns / 100;

    path = dir_path + "statm";
    if (auto statm = read_small(path.c_str(), 256)) {
        // size resident shared ...: what is resident and not shared is the process's own.
        std::uint64_t values[3] = {};
        std::string_view rest = *statm;
        for (auto& value : values) {
            size_t space = rest.find(' ');
            if (!parse_proc_number(rest.substr(0, space), value)) break;
            rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        }
        // More shared pages than resident ones leave private_bytes unset. Values that fail to
        // parse stay 0 and enter the difference as such.
        if (values[1] >= values[2]) info.private_bytes = (values[1] - values[2]) * base.page_size;
    }
    return info;
}

}  // namespace

tl::expected<std::vector<ProcessInfo>, util::IoError> LinuxProcesses::list() {
    // A proc root that can't be opened is the only error. The closer below closes the folder on
    // every return.
    DIR* dir = ::opendir(proc_root_.c_str());
    if (!dir) return tl::unexpected(io_error_from_errno(errno));
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);

    // One time base serves the whole walk.
    TimeBase base = time_base();
    std::vector<ProcessInfo> out;
    out.reserve(400);
    const std::string root = proc_root_.string();
    while (dirent* entry = ::readdir(dir)) {
        std::uint32_t pid = 0;
        // Non-numeric entries, such as self and sys, and 0 are skipped.
        if (!parse_proc_number(std::string_view(entry->d_name), pid) || pid == 0) continue;
        // A process that ends during the walk simply drops out.
        if (auto info = read_process(process_dir(root, pid), pid, base)) out.push_back(std::move(*info));
    }
    return out;
}

tl::expected<std::vector<ProcessInfo>, util::IoError> LinuxProcesses::list_named(std::string_view name) {
    const std::string root = proc_root_.string();
    std::vector<std::uint32_t> candidates;
    {
        std::lock_guard lock(names_->mutex);
        // The lock is held only while the cache is refreshed and searched; the full reads below
        // run without it.
        if (!names_->cache.refresh(root, std::chrono::steady_clock::now(),
                                   [&](std::uint32_t pid) { return read_process_name(process_dir(root, pid)); }))
            return tl::unexpected(io_error_from_errno(errno));
        names_->cache.each([&](std::uint32_t pid, const std::string& known) {
            // Names match ASCII case-insensitively.
            if (util::ascii_iequals(known, name)) candidates.push_back(pid);
        });
    }
    TimeBase base = time_base();
    std::vector<ProcessInfo> out;
    for (std::uint32_t pid : candidates) {
        // The full read names the process afresh: a kept name that went stale drops out here.
        auto info = read_process(process_dir(root, pid), pid, base);
        if (info && util::ascii_iequals(info->name, name)) out.push_back(std::move(*info));
    }
    return out;
}

namespace {

// What a child reports through its error pipe when a step before exec fails.
struct ChildFailure {
    int step;  // 1: working folder, 2: exec
    int err;
};

// The report is written in one call. _exit leaves alone the exit handlers and the stdio buffers
// copied from the parent. Status 127 also ends a child whose go byte never came.
[[noreturn]] void child_fail(int fd, int step, int err) {
    ChildFailure failure{step, err};
    [[maybe_unused]] auto n = ::write(fd, &failure, sizeof failure);
    ::_exit(127);
}

}  // namespace

tl::expected<Started, util::IoError> LinuxProcesses::start(const StartRequest& request) {
    // Everything the child needs is prepared here: after fork it may only make system calls.
    std::string program = request.program.string();
    std::string working_dir = request.working_dir.string();
    // An empty program is refused. There is no PATH search, since execve takes the program as a
    // path.
    if (program.empty())
        return tl::unexpected(util::io_error_other("no program to start", util::IoKind::InvalidInput));
    // A NUL inside any string would silently end the C string the child sees, so it is refused.
    auto holds_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    if (holds_nul(program) || holds_nul(working_dir) ||
        std::any_of(request.arguments.begin(), request.arguments.end(), holds_nul))
        return tl::unexpected(util::io_error_other("an argument holds a NUL character",
                                                   util::IoKind::InvalidInput));
    // The argv pointers point into `program` and the copied arguments, which live until start()
    // returns and are copied into the child by fork.
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> arguments = request.arguments;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Opened before fork, since the child may only make system calls. It becomes the child's
    // standard input, output and error.
    Fd null_device{::open("/dev/null", O_RDWR | O_CLOEXEC)};
    if (!null_device.valid()) return tl::unexpected(io_error_from_errno(errno));
    int error_pipe[2], go_pair[2];
    // The error pipe is close-on-exec: a successful exec closes the child's write end, and the
    // parent then reads end of file.
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) return tl::unexpected(io_error_from_errno(errno));
    Fd error_read{error_pipe[0]}, error_write{error_pipe[1]};
    // A socket pair, so telling a child that died meanwhile raises no SIGPIPE here.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go_pair) != 0)
        return tl::unexpected(io_error_from_errno(errno));
    // The parent sends one byte on go_write when the child may go on.
    Fd go_write{go_pair[0]}, go_read{go_pair[1]};

    pid_t pid = ::fork();
    if (pid < 0) return tl::unexpected(io_error_from_errno(errno));
    if (pid == 0) {
        // The child: its own session, so it lives on its own like a Windows process; default
        // signal handling; then it waits until the parent has set its priority and affinity,
        // so the program runs with them from its first instruction.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        // The signal mask and dispositions are inherited across fork; resetting them gives the
        // program the defaults. SIGKILL and SIGSTOP can't be changed.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
        ::setsid();
        char go = 0;
        ssize_t got;
        do {
            got = ::read(go_read.get(), &go, 1);
        } while (got < 0 && errno == EINTR);
        // 0 bytes means the parent closed its end without sending, so the child ends with 127 and
        // never runs the program.
        if (got != 1) ::_exit(127);
        ::dup2(null_device.get(), 0);
        ::dup2(null_device.get(), 1);
        ::dup2(null_device.get(), 2);
        // The dup2 copies don't carry close-on-exec, so descriptors 0 to 2 survive the exec. A
        // chdir failure reports step 1.
        if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0)
            child_fail(error_write.get(), 1, errno);
        // Nothing of Corvyn's (log file, sockets) leaks into the program.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(program.c_str(), argv.data(), environ);
        // execve returns only on failure, reported as step 2. close_range above marks descriptors
        // 3 and up close-on-exec rather than closing them, so the error pipe stays open to carry
        // this report.
        child_fail(error_write.get(), 2, errno);
    }

    // The parent's copy of the write end must go, or the read below would never see end of file.
    error_write.reset();
    go_read.reset();
    // The child is tracked before anything else, so one that ends early is still collected.
    reaper_->add(pid);

    Started started;
    started.pid = static_cast<std::uint32_t>(pid);
    // set_nice runs even for Normal (nice 0). Failures of either call are only warnings, and the
    // program still starts.
    if (int err = control_.set_nice ? control_.set_nice(pid, nice_value(request.priority)) : 0;
        err != 0) {
        started.priority_warning = error_message(err);
    }
    if (request.affinity && control_.set_affinity) {
        if (int err = control_.set_affinity(pid, *request.affinity); err != 0) {
            started.affinity_warning = error_message(err);
        }
    }

    char go = 1;
    ssize_t sent;
    do {
        // sent is not 1 when the child has already ended. Closing go_write afterwards also ends a
        // child still waiting, through its 0-byte read.
        sent = ::send(go_write.get(), &go, 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    go_write.reset();

    // The pipe closes on a successful exec; a failure report arrives before that.
    ChildFailure failure{};
    size_t got = 0;
    // Reads until a whole report, end of file or an error. This blocks until the child has exec'd
    // or failed.
    while (got < sizeof failure) {
        ssize_t n = ::read(error_read.get(), reinterpret_cast<char*>(&failure) + got,
                           sizeof failure - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // Success needs the go byte sent and no report. Otherwise the child gets 2 seconds to be
    // collected before the error returns. A partial or missing report gives the generic message,
    // step 1 maps to NotADirectory and step 2 to the exec's errno.
    if (got == sizeof failure || sent != 1) {
        reaper_->wait_collected(pid, std::chrono::steady_clock::now() + std::chrono::seconds(2), {});
        if (got != sizeof failure)
            return tl::unexpected(util::io_error_other("the program couldn't be started"));
        if (failure.step == 1)
            return tl::unexpected(util::io_error_other(
                "The working folder can't be used: " + io_error_from_errno(failure.err).text,
                util::IoKind::NotADirectory));
        return tl::unexpected(io_error_from_errno(failure.err));
    }
    return started;
}

tl::expected<void, util::IoError> LinuxProcesses::end(std::uint32_t pid) {
    // Zero and out-of-range ids would name process groups, never one process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX))
        return tl::unexpected(
            util::io_error_other("not a process id: " + std::to_string(pid), util::IoKind::InvalidInput));
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
        // A process already gone counts as ended.
        if (errno == ESRCH) return {};
        return tl::unexpected(io_error_from_errno(errno));
    }
    // A tracked child is then awaited for up to 2 seconds, and the result of that wait is ignored.
    // An untracked process is not waited for.
    if (reaper_->tracked(static_cast<pid_t>(pid)))
        reaper_->wait_collected(static_cast<pid_t>(pid),
                                std::chrono::steady_clock::now() + std::chrono::seconds(2), {});
    return {};
}

WaitResult LinuxProcesses::wait(std::uint32_t pid, std::chrono::milliseconds timeout,
                                std::stop_token stop) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Ids above INT_MAX are never tracked and go to the polling path.
    if (pid <= static_cast<std::uint32_t>(INT_MAX) && reaper_->tracked(static_cast<pid_t>(pid)))
        return reaper_->wait_collected(static_cast<pid_t>(pid), deadline, stop);
    // Not ours: look again every 20 ms.
    std::mutex mutex;
    // The local mutex and condition variable only give a sleep that a stop request cuts short. The
    // predicate never holds, so each wait lasts up to 20 ms or until a stop.
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    while (true) {
        // An ended process returns Exited even when a stop was also requested. The last sleep
        // before the deadline is shortened to the time that remains.
        if (!process_alive(pid)) return WaitResult::Exited;
        if (stop.stop_requested()) return WaitResult::Stopped;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return WaitResult::TimedOut;
        cv.wait_for(lock, stop,
                    std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                  std::chrono::milliseconds(20)),
                    [] { return false; });
    }
}

// A LinuxProcesses with its constructor's defaults.
std::unique_ptr<Processes> make_system_processes() { return std::make_unique<LinuxProcesses>(); }

}  // namespace corvyn::platform
