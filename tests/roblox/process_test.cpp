/*
 * Tests the process queries built on a process list: ASCII case-insensitive name matching, finding
 * player and installer processes, splitting players into running and idle by window and age,
 * ending the idle ones, and converting file times. Most tests feed FakeProcesses and
 * FakeProcessWindows; one starts a real helper through LinuxProcesses to check priority, affinity,
 * lookup by full name and reaping. When the list can't be read, the convenience queries act as if
 * there were no processes, while list_processes passes the error through.
 */
#include "support/build_paths.h"
#include "roblox/process.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/linux/linux_processes.h"
#include "support/fake_process_windows.h"
#include "support/fake_processes.h"

namespace corvyn::roblox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::process_entry;

// Collects the pids of any range of ProcessEntry in order, so a query's result can be compared
// with a plain vector.
std::vector<std::uint32_t> pids_of(auto&& range) {
    std::vector<std::uint32_t> pids;
    for (const ProcessEntry& entry : range) pids.push_back(entry.pid);
    return pids;
}

TEST(ProcessNames, CompareIgnoringAsciiCaseOnly) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // Letters A to Z fold, but a different length or a non-ASCII letter in another case gives
    // false; two empty names compare equal.
    const Case cases[] = {
        {"RobloxPlayerBeta.exe", "RobloxPlayerBeta.exe", true},
        {"ROBLOXPLAYERBETA.EXE", "RobloxPlayerBeta.exe", true},
        {"robloxplayerbeta.exe", "RobloxPlayerBeta.exe", true},
        {"RobloxPlayerBeta.ex", "RobloxPlayerBeta.exe", false},
        {"RobloxPlayerBeta", "RobloxPlayerBeta.exe", false},
        // Only ASCII letters fold.
        {"Ä.exe", "ä.exe", false},
        {"ä.exe", "ä.exe", true},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(names_equal_ignore_case(c.a, c.b), c.equal) << c.a;
}

TEST(ProcessQueries, PlayersAndInstallerFromOneSnapshot) {
    testing::FakeProcesses processes;
    processes.set_processes({
        process_entry("systemd", 1),
        process_entry("RobloxPlayerBeta.exe", 40),
        process_entry("RobloxPlayerInstaller.exe", 41),
        process_entry("ROBLOXPLAYERBETA.EXE", 12),
        process_entry("RobloxPlayerBeta.exe.bak", 13),
        process_entry("robloxplayerbeta.exe", 50),
    });
    // Matches come back in snapshot order (40, 12, 50) whatever their case; the .bak name and the
    // installer are left out because the whole name must match.
    EXPECT_EQ(roblox_player_pids(processes), (std::vector<std::uint32_t>{40, 12, 50}));
    EXPECT_TRUE(is_installer_running(processes));

    auto snapshot = list_processes(processes);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(pids_of(processes_named(*snapshot, "robloxplayerinstaller.exe")),
              std::vector<std::uint32_t>{41});
    // A prefix of a process name does not match.
    EXPECT_TRUE(pids_of(processes_named(*snapshot, "RobloxPlayer")).empty());

    // Each query reads the list afresh, so replacing it makes the installer disappear.
    processes.set_processes({process_entry("RobloxPlayerBeta.exe", 40)});
    EXPECT_FALSE(is_installer_running(processes));
}

TEST(ProcessQueries, AnUnreadableListMeansNoPlayersAndNoInstaller) {
    testing::FakeProcesses processes;
    processes.set_processes({process_entry("RobloxPlayerBeta.exe", 40),
                             process_entry("RobloxPlayerInstaller.exe", 41)});
    // Even with processes set, a list error makes the player query empty and the installer query
    // false, while list_processes returns the error text unchanged.
    processes.set_list_error(util::io_error_other("the process table can't be read"));
    EXPECT_TRUE(roblox_player_pids(processes).empty());
    EXPECT_FALSE(is_installer_running(processes));
    auto snapshot = list_processes(processes);
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().text, "the process table can't be read");
}

// The whole way through the real system: start with a priority and an affinity, find the
// program by its full name (longer than the kernel's short name), end it, and leave no zombie.
TEST(ProcessQueries, AStartedHelperIsFoundByNameEndedAndCollected) {
    const fs::path helper = fs::path(corvyn::testing::test_helper_dir()) / "corvyn-test-sleeper-helper";
    platform::LinuxProcesses processes;
    // AboveNormal is expected to become nice value -5, and the affinity mask 1 to pin the helper
    // to CPU 0.
    auto started = processes.start({helper, fs::path(corvyn::testing::test_helper_dir()), {"--stay"},
                                    platform::PriorityClass::AboveNormal, std::uint64_t{1}});
    ASSERT_TRUE(started) << started.error().text;
    const std::uint32_t pid = started->pid;

    // Raising priority may be refused to an unprivileged user; the start then succeeds with a
    // warning and the nice value is not checked. errno is cleared first because getpriority can
    // legitimately return -1.
    if (!started->priority_warning) {
        errno = 0;
        EXPECT_EQ(getpriority(PRIO_PROCESS, pid), -5);
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(static_cast<pid_t>(pid), sizeof set, &set), 0);
    EXPECT_EQ(CPU_COUNT(&set), 1);
    EXPECT_TRUE(CPU_ISSET(0, &set));

    auto snapshot = list_processes(processes);
    ASSERT_TRUE(snapshot) << snapshot.error().text;
    // Other tests running at the same time may have helpers of their own.
    auto found = pids_of(processes_named(*snapshot, "CORVYN-TEST-SLEEPER-HELPER"));
    EXPECT_EQ(std::count(found.begin(), found.end(), pid), 1);
    EXPECT_TRUE(pids_of(processes_named(*snapshot, "corvyn-test-sleeper-helpe")).empty());

    ASSERT_TRUE(processes.end(pid));
    // wait must collect the ended child within 5 s and report Exited.
    EXPECT_EQ(processes.wait(pid, 5s, {}), platform::WaitResult::Exited);

    // Gone from the table, and not lingering as a zombie either.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
    auto after = list_processes(processes);
    ASSERT_TRUE(after);
    auto left = pids_of(processes_named(*after, "corvyn-test-sleeper-helper"));
    EXPECT_EQ(std::count(left.begin(), left.end(), pid), 0);
}

// Idle or running: a window, or less than 20 seconds of age.
TEST(RobloxPlayers, SplitByWindowAndAge) {
    // A fixed now keeps every age exact; created() gives the file time of a moment that long
    // before it.
    const util::SysTime now = util::SysTime(std::chrono::seconds(1'700'000'000));
    auto created = [&](std::chrono::nanoseconds before) { return sys_to_file_time(now - before); };
    testing::FakeProcesses processes;
    processes.set_processes({
        testing::process_entry("RobloxPlayerBeta.exe", 1, created(19s)),       // young
        testing::process_entry("ROBLOXPLAYERBETA.EXE", 2, created(20s)),       // old, no window
        testing::process_entry("RobloxPlayerBeta.exe", 3, created(3600s)),     // old, with a window
        testing::process_entry("RobloxPlayerInstaller.exe", 4, created(1s)),
        testing::process_entry("RobloxPlayerBeta.exe", 5, 0),                  // time unknown
    });
    testing::FakeProcessWindows windows;
    windows.set_windows({testing::shown_window(10, 3)});
    auto snapshot = *processes.list();
    // Pid 1 (19 s old) is young and pid 3 has a shown window, so both run. Pid 2, exactly 20 s old
    // with no window, and pid 5, with a zero (unknown) creation time, are idle. The installer is
    // in neither list.
    EXPECT_EQ(split_roblox_players(snapshot, windows, now), (PlayerSplit{{1, 3}, {2, 5}}));
    EXPECT_EQ(running_roblox_pids(processes, windows, now), (std::vector<std::uint32_t>{1, 3}));

    // Both idle players are ended, in snapshot order; a second call then finds nothing to end and
    // returns 0.
    EXPECT_EQ(end_idle_players(processes, windows, now), 2u);
    EXPECT_EQ(processes.ended(), (std::vector<std::uint32_t>{2, 5}));
    EXPECT_EQ(end_idle_players(processes, windows, now), 0u);

    // An unreadable list gives no running pids and ends nothing.
    processes.set_list_error(util::io_error_other("no table"));
    EXPECT_TRUE(running_roblox_pids(processes, windows, now).empty());
    EXPECT_EQ(end_idle_players(processes, windows, now), 0u);
}

// Only a visible window without an owner counts; a creation time in the future or before 1970
// makes no player young.
TEST(RobloxPlayers, HiddenOrOwnedWindowsAndOddCreationTimesLeaveAPlayerIdle) {
    const util::SysTime now = util::SysTime(std::chrono::seconds(1'700'000'000));
    auto created = [&](std::chrono::nanoseconds before) { return sys_to_file_time(now - before); };
    // Builds a window for the pid with the given visibility and ownership, starting from a shown
    // window.
    auto window = [](platform::WindowHandle handle, uint32_t pid, bool visible, bool owned) {
        platform::TopLevelWindow w = testing::shown_window(handle, pid);
        w.visible = visible;
        w.owned = owned;
        return w;
    };
    struct Case {
        const char* label;
        int64_t create_time;
        std::vector<platform::TopLevelWindow> windows;
        bool running;
    };
    const std::vector<Case> cases = {
        {"hidden window only", created(60s), {window(1, 7, false, false)}, false},
        {"owned window only", created(60s), {window(1, 7, true, true)}, false},
        {"hidden and owned", created(60s), {window(1, 7, false, false), window(2, 7, true, true)}, false},
        {"one shown among them", created(60s), {window(1, 7, true, true), window(2, 7, true, false)}, true},
        {"created a second ahead", created(-1s), {}, false},
        {"created a year ahead", created(-365 * 24h), {}, false},
        {"created before 1970", platform::kFileTimeUnixEpoch - 1, {}, false},
        {"created now", created(0s), {}, true},
        {"another process's window", created(60s), {window(1, 8, true, false)}, false},
    };
    // Each case has a single player with pid 7, so the expected split is either all running or all
    // idle.
    for (const auto& c : cases) {
        testing::FakeProcessWindows windows;
        windows.set_windows(c.windows);
        const std::vector<ProcessEntry> snapshot = {testing::process_entry("RobloxPlayerBeta.exe", 7, c.create_time)};
        const PlayerSplit expected = c.running ? PlayerSplit{{7}, {}} : PlayerSplit{{}, {7}};
        EXPECT_EQ(split_roblox_players(snapshot, windows, now), expected) << c.label;
    }
    // No player: no window is asked for.
    testing::FakeProcessWindows windows;
    // A snapshot without players gives an empty split and enumerates no windows at all.
    EXPECT_EQ(split_roblox_players({testing::process_entry("notepad.exe", 1, created(1s))}, windows, now),
              PlayerSplit{});
    EXPECT_EQ(windows.enumerations(), 0);
}

// An idle player that can't be ended is skipped and not counted; one already gone counts.
class RefusingEnd final : public platform::Processes {
public:
    // list returns an empty snapshot and start a default Started; only end matters to the test
    // below.
    tl::expected<std::vector<platform::ProcessInfo>, util::IoError> list() override { return {}; }
    tl::expected<platform::Started, util::IoError> start(const platform::StartRequest&) override {
        return platform::Started{};
    }
    // Pid 2 is refused with PermissionDenied and pid 3 is already gone (NotFound); any other pid
    // ends.
    tl::expected<void, util::IoError> end(std::uint32_t pid) override {
        if (pid == 2) return tl::unexpected(util::io_error_other("denied", util::IoKind::PermissionDenied));
        if (pid == 3) return tl::unexpected(util::io_error_other("gone", util::IoKind::NotFound));
        return {};
    }
    platform::WaitResult wait(std::uint32_t, std::chrono::milliseconds, std::stop_token) override {
        return platform::WaitResult::Exited;
    }
};

TEST(RobloxPlayers, IdlePlayersThatCantBeEndedAreNotCounted) {
    RefusingEnd processes;
    // This overload takes the idle pids directly. Pid 1 ends and pid 3 is already gone, so both
    // count; pid 2 is skipped, giving 2.
    EXPECT_EQ(end_idle_players(processes, std::vector<std::uint32_t>{1, 2, 3}), 2u);
}

TEST(RobloxPlayers, FileTimesRoundTrip) {
    // A time with seven fractional digits survives the round trip, so file times keep at least 100
    // ns; kFileTimeUnixEpoch maps to a default SysTime, the Unix epoch.
    const util::SysTime t = util::parse_rfc3339("2024-05-01T10:00:00.1234567Z").value();
    EXPECT_EQ(file_time_to_sys(sys_to_file_time(t)), t);
    EXPECT_EQ(file_time_to_sys(platform::kFileTimeUnixEpoch), util::SysTime{});
}

}  // namespace
}  // namespace corvyn::roblox
