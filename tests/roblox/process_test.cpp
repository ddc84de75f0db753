#include "roblox/process.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/linux/linux_processes.h"
#include "support/fake_processes.h"

namespace corvyn::roblox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::process_entry;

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
    EXPECT_EQ(roblox_player_pids(processes), (std::vector<std::uint32_t>{40, 12, 50}));
    EXPECT_TRUE(is_installer_running(processes));

    auto snapshot = list_processes(processes);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(pids_of(processes_named(*snapshot, "robloxplayerinstaller.exe")),
              std::vector<std::uint32_t>{41});
    EXPECT_TRUE(pids_of(processes_named(*snapshot, "RobloxPlayer")).empty());

    processes.set_processes({process_entry("RobloxPlayerBeta.exe", 40)});
    EXPECT_FALSE(is_installer_running(processes));
}

TEST(ProcessQueries, AnUnreadableListMeansNoPlayersAndNoInstaller) {
    testing::FakeProcesses processes;
    processes.set_processes({process_entry("RobloxPlayerBeta.exe", 40),
                             process_entry("RobloxPlayerInstaller.exe", 41)});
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
    const fs::path helper = fs::path(CORVYN_TEST_HELPER_DIR) / "corvyn-test-sleeper-helper";
    platform::LinuxProcesses processes;
    auto started = processes.start({helper, fs::path(CORVYN_TEST_HELPER_DIR), {"--stay"},
                                    platform::PriorityClass::AboveNormal, std::uint64_t{1}});
    ASSERT_TRUE(started) << started.error().text;
    const std::uint32_t pid = started->pid;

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
    EXPECT_EQ(processes.wait(pid, 5s, {}), platform::WaitResult::Exited);

    // Gone from the table, and not lingering as a zombie either.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
    auto after = list_processes(processes);
    ASSERT_TRUE(after);
    auto left = pids_of(processes_named(*after, "corvyn-test-sleeper-helper"));
    EXPECT_EQ(std::count(left.begin(), left.end(), pid), 0);
}

}  // namespace
}  // namespace corvyn::roblox
