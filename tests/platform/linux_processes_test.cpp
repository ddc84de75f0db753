/*
 * Tests the Linux process layer against fake and real /proc trees: the stat and name parsers on
 * their own, listing processes from a temporary folder filled by stat_line, starting the helper
 * program and inspecting its /proc entry, ending and waiting on processes, and the cached search
 * by name. A ProcessControl given to the constructor replaces the calls that set nice value and
 * affinity. Tests that start a child end it and then wait for Exited, so a passing test leaves no
 * helper behind.
 */
#include "support/build_paths.h"
#include "platform/linux/linux_processes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "support/temp_dir.h"

namespace corvyn::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Helper executable built next to the tests. With no arguments it keeps running long enough to be
// ended; with "exit" and a number it exits by itself.
const fs::path kHelper = fs::path(corvyn::testing::test_helper_dir()) / "corvyn-test-sleeper-helper";

// Builds a stat line in proc(5) order, with priority fixed at 20 and every field not passed set to
// zero, so a test controls only what the parser reads. For example, stat_line(7, "x", 'S', 1, ...)
// begins "7 (x) S 1 0 0 0 0".
std::string stat_line(std::uint32_t pid, std::string_view comm, char state, std::uint32_t ppid,
                      std::uint64_t flags, std::uint64_t utime, std::uint64_t stime,
                      std::uint32_t threads, std::uint64_t start, std::int64_t rss) {
    // Fields 3..24 of proc(5); the ones we don't read are zero.
    return fmt::format("{} ({}) {} {} 0 0 0 0 {} 0 0 0 0 {} {} 0 0 20 0 {} 0 {} 0 {} 0 0 0\n", pid,
                       comm, state, ppid, flags, utime, stime, threads, start, rss);
}

TEST(ProcStat, ParsesTheFieldsAfterAnyCommandName) {
    // The name "a) (b c)" holds a closing parenthesis, an opening one and spaces, so the fields
    // can only be found after the final ')'.
    auto st = parse_proc_stat(stat_line(42, "a) (b c)", 'S', 7, 0x400100, 150, 50, 9, 12345, 300));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->pid, 42u);
    EXPECT_EQ(st->state, 'S');
    EXPECT_EQ(st->ppid, 7u);
    EXPECT_EQ(st->flags, 0x400100u);
    EXPECT_EQ(st->utime_ticks, 150u);
    EXPECT_EQ(st->stime_ticks, 50u);
    EXPECT_EQ(st->threads, 9u);
    EXPECT_EQ(st->start_ticks, 12345u);
    EXPECT_EQ(st->rss_pages, 300u);

    // Too few fields, no parenthesised name, and empty text each give no result at all.
    EXPECT_FALSE(parse_proc_stat("42 (x) S 1 2 3"));
    EXPECT_FALSE(parse_proc_stat("42 x S 1"));
    EXPECT_FALSE(parse_proc_stat(""));
}

TEST(ProcessName, ComesFromTheExecutableOrTheCommandLine) {
    using namespace std::string_literals;
    struct Case {
        std::string cmdline;
        std::string exe;
        std::string name;
    };
    // cmdline arguments are NUL-separated and only the first one counts. Windows paths split on
    // backslashes or on slashes, and a trailing " (deleted)" on the exe link is dropped.
    const Case cases[] = {
        // The exe link beats a first argument a program rewrote.
        {"sshd: root@pts/0\0"s, "/usr/sbin/sshd", "sshd"},
        {"/usr/bin/bash\0-c\0x"s, "/usr/bin/bash", "bash"},
        // Longer than the kernel's 15-character short name.
        {"./RobloxPlayerBeta.exe"s, "/opt/r/RobloxPlayerBeta.exe", "RobloxPlayerBeta.exe"},
        // A Windows program under a loader: the exe link names the loader.
        {"C:\\Program Files (x86)\\Roblox\\Versions\\version-1\\RobloxPlayerBeta.exe\0roblox://x"s,
         "/usr/bin/wine64-preloader", "RobloxPlayerBeta.exe"},
        {"Z:/games/RobloxPlayerInstaller.EXE\0"s, "/usr/lib/wine/wine64", "RobloxPlayerInstaller.EXE"},
        // The exe link can't be read (another user's process): the command line stands in.
        {"/opt/tools/a-rather-long-program-name\0--flag"s, "", "a-rather-long-program-name"},
        {"relative\\windows\\tool\0"s, "", "tool"},
        // A replaced executable.
        {""s, "/usr/bin/corvyn (deleted)", "corvyn"},
        {""s, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(process_name(c.cmdline, c.exe), c.name) << c.cmdline;
}

TEST(LinuxProcesses, ListsAProcTreeSkippingZombiesAndKernelThreads) {
    // Layout of the fake /proc: 100 is an ordinary process, 101 a zombie, 102 a kernel thread with
    // parent 2, 103 has an unparsable stat, "self" is not numeric, and 104 has no statm file and
    // no exe link.
    testing::TempDir proc;
    proc.write("100/stat", stat_line(100, "long-name-cut-t", 'S', 1, 0, 250, 50, 3, 500, 10));
    // The explicit length 37 keeps the embedded NUL and the second argument.
    proc.write("100/cmdline", std::string("/opt/app/long-name-cut-to-fifteen\0--x", 37));
    // statm counts pages: 10 resident and 4 shared give a working_set of 10 pages and
    // private_bytes of 10 - 4 = 6 pages.
    proc.write("100/statm", "500 10 4 1 0 20 0\n");
    // The link target doesn't exist, so the name can only come from the link's text, not from the
    // 15-character comm.
    fs::create_symlink("/opt/app/long-name-cut-to-fifteen", proc / "100/exe");
    proc.write("101/stat", stat_line(101, "gone", 'Z', 1, 0, 0, 0, 1, 600, 0));
    proc.write("101/cmdline", "");
    proc.write("102/stat", stat_line(102, "kworker/0:1", 'I', 2, 0x00208040, 0, 0, 1, 5, 0));
    proc.write("103/stat", "103 (broken");
    proc.write("self/stat", stat_line(100, "x", 'S', 1, 0, 0, 0, 1, 1, 0));
    proc.write("104/stat", stat_line(104, "no-statm", 'R', 100, 0, 0, 0, 1, 700, 2));
    proc.write("104/cmdline", std::string("worker\0", 7));

    LinuxProcesses processes(system_process_control(), proc.path());
    auto list = processes.list();
    ASSERT_TRUE(list) << list.error().text;
    // Directory order is unspecified, so the list is sorted by pid before it is indexed.
    std::sort(list->begin(), list->end(), [](auto& a, auto& b) { return a.pid < b.pid; });
    // Only 100 and 104 remain. The zombie, the kernel thread, the broken stat and self are skipped
    // without failing the list.
    ASSERT_EQ(list->size(), 2u);

    const long hz = sysconf(_SC_CLK_TCK);
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const ProcessInfo& app = (*list)[0];
    EXPECT_EQ(app.name, "long-name-cut-to-fifteen");
    EXPECT_EQ(app.pid, 100u);
    EXPECT_EQ(app.parent_pid, 1u);
    EXPECT_EQ(app.thread_count, 3u);
    EXPECT_EQ(app.working_set, 10 * page);
    EXPECT_EQ(app.private_bytes, 6 * page);
    // CPU time is utime plus stime, 250 + 50 = 300 ticks, counted in 100 ns units. At 100 Hz this
    // is 300 * 10,000,000 / 100 = 30,000,000, which is 3 s.
    EXPECT_EQ(app.cpu_time, 300u * 10'000'000u / static_cast<std::uint64_t>(hz));
    // Started 5 s after boot (at 100 Hz): boot time plus 5 s, as a file time.
    timespec real{}, boot{};
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    // Boot time as a file time: real time minus time since boot, converted to 100 ns units and
    // added to kFileTimeUnixEpoch.
    std::int64_t boot_ft = kFileTimeUnixEpoch + (std::int64_t(real.tv_sec - boot.tv_sec) * 1'000'000'000 +
                                                 (real.tv_nsec - boot.tv_nsec)) / 100;
    std::int64_t expected = boot_ft + std::int64_t{500} * 10'000'000 / hz;
    // The tolerance of 1e6 units is 0.1 s. It leaves room for the clocks read here and in the list
    // to drift slightly apart.
    EXPECT_NEAR(static_cast<double>(app.create_time), static_cast<double>(expected), 1e6);

    // 104 has no exe link, so its name comes from its cmdline. With no statm, its private bytes
    // are zero.
    EXPECT_EQ((*list)[1].name, "worker");
    EXPECT_EQ((*list)[1].private_bytes, 0u);
}

TEST(LinuxProcesses, AMissingProcFolderIsAnError) {
    testing::TempDir dir;
    // A folder that doesn't exist makes list fail with NotFound rather than return an empty list.
    LinuxProcesses processes(system_process_control(), dir / "none");
    auto list = processes.list();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().kind, util::IoKind::NotFound);
}

TEST(LinuxProcesses, TheRealListHoldsThisProcessAndNoZombie) {
    // The child exits at once. The parent then polls process_alive until the unreaped child no
    // longer counts as alive.
    pid_t zombie = fork();
    ASSERT_GE(zombie, 0);
    if (zombie == 0) _exit(0);
    // Not collected yet: a zombie until waitpid below.
    while (process_alive(static_cast<std::uint32_t>(zombie))) std::this_thread::sleep_for(5ms);

    LinuxProcesses processes;
    auto list = processes.list();
    ASSERT_TRUE(list) << list.error().text;
    auto self = std::find_if(list->begin(), list->end(),
                             [](auto& p) { return p.pid == static_cast<std::uint32_t>(getpid()); });
    ASSERT_NE(self, list->end());
    EXPECT_EQ(self->name, "corvyn-tests");
    EXPECT_EQ(self->parent_pid, static_cast<std::uint32_t>(getppid()));
    EXPECT_GE(self->thread_count, 1u);
    EXPECT_GT(self->working_set, 0u);
    // Now as a file time in whole seconds. The start time must lie within the last hour and at
    // most 1 s ahead, which allows for time() rounding down.
    std::int64_t now_ft = kFileTimeUnixEpoch + std::int64_t(time(nullptr)) * 10'000'000;
    EXPECT_LE(self->create_time, now_ft + 10'000'000);
    EXPECT_GT(self->create_time, now_ft - std::int64_t(3600) * 10'000'000);
    EXPECT_TRUE(std::none_of(list->begin(), list->end(), [&](auto& p) {
        return p.pid == static_cast<std::uint32_t>(zombie);
    }));
    // Reaping the child here also proves that neither list nor process_alive collected it.
    ASSERT_EQ(waitpid(zombie, nullptr, 0), zombie);
}

std::string read_link_text(const fs::path& link) {
    std::error_code ec;
    // The error_code overload returns an empty path on failure, so an unreadable link reads as
    // empty text instead of throwing.
    return fs::read_symlink(link, ec).string();
}

// Returns the CPUs the process may run on, in increasing order, or an empty list if the affinity
// can't be read.
std::vector<int> affinity_of(std::uint32_t pid) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(static_cast<pid_t>(pid), sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

int nice_of(std::uint32_t pid) {
    // getpriority can return -1 as a valid nice value, so errno is cleared first to let a failure
    // be told apart.
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
}

TEST(LinuxProcesses, StartsWithFolderArgumentsPriorityAffinityAndNullStreams) {
    testing::TempDir dir;
    LinuxProcesses processes;
    StartRequest request{kHelper, dir.path(), {"one argument", "roblox://placeId=1&x=$HOME;ls"},
                         PriorityClass::High, std::uint64_t{1}};
    auto started = processes.start(request);
    ASSERT_TRUE(started) << started.error().text;
    const std::uint32_t pid = started->pid;
    ASSERT_GT(pid, 0u);
    fs::path proc = "/proc/" + std::to_string(pid);

    // The start returns once the child exists; wait until it has become the helper program.
    for (int i = 0; i < 3000 && read_link_text(proc / "exe") != fs::canonical(kHelper).string(); ++i)
        std::this_thread::sleep_for(10ms);

    // Lowering nice below zero needs privilege, so a warning is ruled out only for root. Otherwise
    // either a warning comes back or the value must have taken.
    if (geteuid() == 0) {
        EXPECT_FALSE(started->priority_warning);
    }
    if (!started->priority_warning) {
        EXPECT_EQ(nice_of(pid), -10);
    }
    EXPECT_FALSE(started->affinity_warning);
    EXPECT_EQ(affinity_of(pid), std::vector<int>{0});

    // The arguments arrive as given: no shell expanded anything.
    std::string expected_cmdline = kHelper.string() + '\0' + "one argument" + '\0' +
                                   "roblox://placeId=1&x=$HOME;ls" + '\0';
    EXPECT_EQ(testing::read_text(proc / "cmdline"), expected_cmdline);
    EXPECT_EQ(fs::path(read_link_text(proc / "cwd")), fs::canonical(dir.path()));
    // All three standard streams point at /dev/null, so the child can't touch the test's terminal.
    for (int fd : {0, 1, 2}) EXPECT_EQ(read_link_text(proc / "fd" / std::to_string(fd)), "/dev/null");
    // Nothing else of ours leaked into it. The loader opens libraries for a moment while the
    // program starts; a leaked descriptor would stay.
    auto open_fds = [&] {
        int count = 0;
        for ([[maybe_unused]] auto& entry : fs::directory_iterator(proc / "fd")) ++count;
        return count;
    };
    // Seen at three once is enough: a leaked one never goes, and a second look can catch the
    // sanitizer runtime of the helper holding a file for a moment.
    bool three = false;
    // At most 3000 tries 10 ms apart, 30 s in all.
    for (int i = 0; i < 3000 && !three; ++i) {
        three = open_fds() == 3;
        if (!three) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(three) << open_fds() << " descriptors open";

    // After end and wait, the /proc entry being gone shows the child was also collected, not left
    // as a zombie.
    ASSERT_TRUE(processes.end(pid));
    EXPECT_EQ(processes.wait(pid, 30s, {}), WaitResult::Exited);
    EXPECT_FALSE(fs::exists(proc));
}

TEST(LinuxProcesses, ARefusedPriorityOrAffinityStillStartsTheProgram) {
    std::vector<std::pair<int, int>> nice_calls;
    // These controls record each nice call and refuse it with EPERM, and refuse every affinity
    // change with EINVAL.
    ProcessControl refusing{
        [&](int pid, int nice) {
            nice_calls.emplace_back(pid, nice);
            return EPERM;
        },
        [](int, std::uint64_t) { return EINVAL; },
    };
    LinuxProcesses processes(refusing);
    auto started = processes.start({kHelper, "/", {}, PriorityClass::AboveNormal, std::uint64_t{3}});
    ASSERT_TRUE(started) << started.error().text;
    const std::uint32_t pid = started->pid;
    ASSERT_EQ(nice_calls.size(), 1u);
    // AboveNormal maps to nice -5. It is applied by the child's pid, so the call comes once the
    // child exists.
    EXPECT_EQ(nice_calls[0], std::make_pair(static_cast<int>(pid), -5));
    // Each refusal becomes a warning holding the strerror text of its error, and the start still
    // succeeds.
    EXPECT_EQ(started->priority_warning, std::optional<std::string>("Operation not permitted"));
    EXPECT_EQ(started->affinity_warning, std::optional<std::string>("Invalid argument"));
    // It runs, at the priority it was born with.
    EXPECT_TRUE(process_alive(pid));
    EXPECT_EQ(nice_of(pid), nice_of(static_cast<std::uint32_t>(getpid())));

    ASSERT_TRUE(processes.end(pid));
    EXPECT_EQ(processes.wait(pid, 30s, {}), WaitResult::Exited);
}

TEST(LinuxProcesses, AnAffinityTheSystemRefusesIsAWarning) {
    LinuxProcesses processes;
    // No processor at all is never allowed.
    auto started = processes.start({kHelper, "/", {}, PriorityClass::Normal, std::uint64_t{0}});
    ASSERT_TRUE(started) << started.error().text;
    // The real system rejects an empty CPU set with EINVAL. This is reported as a warning, not as
    // a failed start.
    EXPECT_EQ(started->affinity_warning, std::optional<std::string>("Invalid argument"));
    EXPECT_FALSE(started->priority_warning);
    ASSERT_TRUE(processes.end(started->pid));
    EXPECT_EQ(processes.wait(started->pid, 30s, {}), WaitResult::Exited);
}

TEST(LinuxProcesses, StartFailuresCarryTheSystemErrorKind) {
    testing::TempDir dir;
    fs::path not_executable = dir.write("RobloxPlayerBeta.exe", "not a program");
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        StartRequest request;
        util::IoKind kind;
    };
    // Cases: a missing program, a file without execute permission, a missing working folder, an
    // empty program path, and an argument with an embedded NUL, which exec can't pass.
    const Case cases[] = {
        {{dir / "missing.exe", dir.path(), {}, PriorityClass::Normal, {}}, util::IoKind::NotFound},
        {{not_executable, dir.path(), {}, PriorityClass::Normal, {}}, util::IoKind::PermissionDenied},
        {{kHelper, dir / "no-such-folder", {}, PriorityClass::Normal, {}}, util::IoKind::NotADirectory},
        {{"", dir.path(), {}, PriorityClass::Normal, {}}, util::IoKind::InvalidInput},
        {{kHelper, dir.path(), {std::string("a\0b", 3)}, PriorityClass::Normal, {}},
         util::IoKind::InvalidInput},
    };
    LinuxProcesses processes;
    for (const auto& c : cases) {
        auto started = processes.start(c.request);
        ASSERT_FALSE(started) << c.request.program;
        EXPECT_EQ(started.error().kind, c.kind) << started.error().text;
    }
}

TEST(LinuxProcesses, AChildThatExitsOnItsOwnIsCollected) {
    LinuxProcesses processes;
    auto started = processes.start({kHelper, "/", {"exit", "3"}, PriorityClass::Normal, {}});
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_EQ(processes.wait(started->pid, 30s, {}), WaitResult::Exited);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(started->pid)));
}

TEST(LinuxProcesses, WaitEndsOnTimeOrStop) {
    LinuxProcesses processes;
    auto started = processes.start({kHelper, "/", {}, PriorityClass::Normal, {}});
    ASSERT_TRUE(started) << started.error().text;
    // A 30 ms wait on the still-running helper times out.
    EXPECT_EQ(processes.wait(started->pid, 30ms, {}), WaitResult::TimedOut);
    std::stop_source stop;
    // The token is stopped after 30 ms, long before the 60 s timeout, so Stopped is the only
    // fitting result.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(30ms);
        stop.request_stop();
    });
    EXPECT_EQ(processes.wait(started->pid, 60s, stop.get_token()), WaitResult::Stopped);
    ASSERT_TRUE(processes.end(started->pid));
    EXPECT_EQ(processes.wait(started->pid, 30s, {}), WaitResult::Exited);
}

TEST(LinuxProcesses, WaitFollowsProcessesItDidNotStart) {
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        usleep(50000);
        _exit(0);
    }
    LinuxProcesses processes;
    // wait reports Exited for a child it didn't start, yet must not reap it: the waitpid below
    // still has to return its pid.
    EXPECT_EQ(processes.wait(static_cast<std::uint32_t>(other), 5s, {}), WaitResult::Exited);
    ASSERT_EQ(waitpid(other, nullptr, 0), other);
}

TEST(LinuxProcesses, EndingAGoneOrImpossibleProcess) {
    LinuxProcesses processes;
    auto started = processes.start({kHelper, "/", {"exit", "0"}, PriorityClass::Normal, {}});
    ASSERT_TRUE(started);
    ASSERT_EQ(processes.wait(started->pid, 30s, {}), WaitResult::Exited);
    // Ending a process that has already exited and been collected counts as success.
    EXPECT_TRUE(processes.end(started->pid));  // already gone

    // As pid_t these become 0, the most negative int and -1, which kill would take as a process
    // group or as every process, so end refuses them.
    for (std::uint32_t pid : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        auto ended = processes.end(pid);
        ASSERT_FALSE(ended) << pid;
        EXPECT_EQ(ended.error().kind, util::IoKind::InvalidInput);
    }
}

TEST(LinuxProcesses, PriorityClassesMapToNiceValues) {
    EXPECT_EQ(nice_value(PriorityClass::Normal), 0);
    EXPECT_EQ(nice_value(PriorityClass::AboveNormal), -5);
    EXPECT_EQ(nice_value(PriorityClass::High), -10);
    EXPECT_EQ(priority_class_name(PriorityClass::AboveNormal), "AboveNormal");
}

// The named list keeps names between calls, yet sees what a starting process becomes, what an
// older one became (in the rotation) and drops names that went stale.
TEST(LinuxProcesses, NamedListKeepsNamesAndFollowsChanges) {
    using namespace std::string_literals;
    testing::TempDir proc;
    auto process = [&](std::uint32_t pid, std::string cmdline, char state = 'S') {
        proc.write(fmt::format("{}/stat", pid), stat_line(pid, "x", state, 1, 0, 10, 5, 2, 100, 3));
        proc.write(fmt::format("{}/cmdline", pid), cmdline);
        proc.write(fmt::format("{}/statm", pid), "50 3 1 0 0 0 0\n");
    };
    const std::string roblox = "C:\\R\\RobloxPlayerBeta.exe\0"s;
    process(100, "/bin/bash\0"s);
    process(101, "/bin/sleep\0"s);
    process(102, "/bin/cat\0"s);
    process(103, roblox, 'Z');  // a zombie never counts

    // The two lists differ only in the second ProcCacheTuning value. The steps below show that
    // only rotating rechecks an older process's name.
    LinuxProcesses rotating(system_process_control(), proc.path(), ProcCacheTuning{std::chrono::hours(1), 1});
    LinuxProcesses still(system_process_control(), proc.path(), ProcCacheTuning{std::chrono::hours(1), 0});
    auto pids = [](LinuxProcesses& processes) {
        // The search name differs in case from the file name, so matching ignores case.
        auto list = processes.list_named("robloxplayerbeta.EXE");
        std::vector<std::uint32_t> out;
        if (list) for (const auto& p : *list) out.push_back(p.pid);
        return out;
    };
    EXPECT_TRUE(pids(rotating).empty());
    EXPECT_TRUE(pids(still).empty());

    // A new process is young: its exec after the first look is seen at the next call.
    process(200, "/usr/bin/corvyn\0"s);
    // 200 appears after the first call and is seen here under its first name.
    EXPECT_TRUE(pids(still).empty());
    process(200, roblox);
    // still finds 200 one call later, so a process this young is read again instead of being
    // served from its kept name.
    EXPECT_EQ(pids(still), std::vector<std::uint32_t>{200});
    auto full = still.list_named("RobloxPlayerBeta.exe");
    ASSERT_TRUE(full && full->size() == 1u);
    EXPECT_EQ((*full)[0].working_set, 3 * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));

    // An older process that became Roblox: kept names miss it until the rotation comes round.
    process(101, roblox);
    // still keeps 101's earlier name and keeps missing it.
    EXPECT_EQ(pids(still), std::vector<std::uint32_t>{200});
    bool found = false;
    for (int i = 0; i < 8 && !found; ++i) {
        auto now = pids(rotating);
        found = std::find(now.begin(), now.end(), 101u) != now.end();
    }
    EXPECT_TRUE(found);

    // A kept name that went stale, and a process that ended, drop out at once.
    process(200, "/bin/true\0"s);
    fs::remove_all(proc / "101");
    // Both lists drop 200 once its cmdline no longer names the player, and drop 101 once its
    // folder is gone.
    EXPECT_TRUE(pids(still).empty());
    EXPECT_TRUE(pids(rotating).empty());
    fs::remove_all(proc.path());
    // With the whole folder gone, list_named fails instead of returning its kept names.
    EXPECT_FALSE(still.list_named("RobloxPlayerBeta.exe"));
}

}  // namespace
}  // namespace corvyn::platform
