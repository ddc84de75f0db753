/*
 * Tests starting the player program and what follows a launch. start_roblox_player builds the
 * program path from the version folder, passes the target link as the only argument and forwards
 * priority and affinity to a processes interface; start failures become problems, while refused
 * priority or affinity become notices. LinuxProcesses runs real starts for the missing,
 * non-executable and refused-setting cases, FakeProcesses records calls and injects results, and
 * FakeRoblox installs a player that exits by itself. The rest covers reading a process creation
 * time and how apply_after_launch_window treats the main window and tray.
 */
#include "session/player_start.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "platform/linux/linux_processes.h"
#include "support/fake_processes.h"
#include "support/fake_roblox.h"
#include "support/launch_fixture.h"
#include "support/temp_dir.h"

namespace corvyn::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The location is the text shown in messages; tests check it appears exactly as given, separate
// from the real folder path.
constexpr std::string_view kLocation = "%LOCALAPPDATA%\\Roblox\\Versions\\version-0123456789abcdef";

// Fills the fields every start needs; the default target is the app, which passes no argument.
PlayerStartRequest request_in(const fs::path& folder, roblox::LaunchTarget target = roblox::AppTarget{}) {
    PlayerStartRequest request;
    request.version_folder = folder;
    request.location = std::string(kLocation);
    request.target = std::move(target);
    return request;
}

std::vector<std::string> action_kinds(const core::Problem& problem) {
    std::vector<std::string> kinds;
    for (const auto& action : problem.actions)
        kinds.emplace_back(core::problem_action_name(action.kind));
    return kinds;
}

// A missing folder and a file without execute permission each give their own problem with retry
// and open-logs actions, and neither may queue a notice.
TEST(StartRobloxPlayer, AMissingOrNonExecutablePlayerIsReportedAsSuch) {
    testing::TempDir missing_dir;
    testing::TempDir blocked_dir;
    fs::path blocked = blocked_dir.write("RobloxPlayerBeta.exe", "not a program");
    // Only owner read and write remain, so the system refuses to run the file and the problem
    // details carry the permission error text.
    fs::permissions(blocked, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    platform::LinuxProcesses processes;
    core::NoticeQueue notices;

    auto gone = start_roblox_player(processes, notices, request_in(missing_dir.path()));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, "roblox.missing_exe");
    EXPECT_EQ(gone.error().title, "Roblox's files are missing");
    EXPECT_EQ(gone.error().what, fmt::format("RobloxPlayerBeta.exe wasn't found in {}.", kLocation));
    EXPECT_EQ(action_kinds(gone.error()), (std::vector<std::string>{"retry", "openLogs"}));

    auto refused = start_roblox_player(processes, notices, request_in(blocked_dir.path()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "roblox.blocked");
    EXPECT_EQ(refused.error().what, "Linux refused to start Roblox.");
    ASSERT_TRUE(refused.error().details);
    EXPECT_NE(refused.error().details->find("Permission denied"), std::string::npos);
    EXPECT_EQ(action_kinds(refused.error()), (std::vector<std::string>{"retry", "openLogs"}));
    EXPECT_TRUE(notices.take().empty());
}

// A start error that is neither a missing file nor a refusal becomes the generic io problem.
TEST(StartRobloxPlayer, OtherStartFailuresAreTheFileProblem) {
    testing::FakeProcesses processes;
    processes.set_start_result(tl::unexpected(util::io_error_other("too many processes", util::IoKind::WouldBlock)));
    core::NoticeQueue notices;
    auto failed = start_roblox_player(processes, notices, request_in("/nowhere"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "io");
    EXPECT_EQ(failed.error().what, "Roblox couldn't be started.");
}

TEST(StartRobloxPlayer, PassesTheLinkTheFolderThePriorityAndTheAffinity) {
    testing::FakeProcesses processes;
    core::NoticeQueue notices;
    roblox::ExperienceTarget game;
    game.place_id = 1818;
    game.link_code = "123";
    game.launch_data = "a b";
    PlayerStartRequest request = request_in("/versions/version-1", game);
    request.priority = profiles::ProcessPriority::High;
    // Binary 101 selects processors 0 and 2, and the mask is passed on unchanged.
    request.affinity = 0b101;
    auto started = start_roblox_player(processes, notices, request);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->pid, 1000u);
    auto calls = processes.started();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, fs::path("/versions/version-1/RobloxPlayerBeta.exe"));
    EXPECT_EQ(calls[0].working_dir, fs::path("/versions/version-1"));
    EXPECT_EQ(calls[0].arguments, std::vector<std::string>{"roblox://placeId=1818&linkCode=123&launchData=a+b"});
    EXPECT_EQ(calls[0].priority, platform::PriorityClass::High);
    EXPECT_EQ(calls[0].affinity, std::optional<uint64_t>(0b101));

    // The app target gets no argument.
    ASSERT_TRUE(start_roblox_player(processes, notices, request_in("/versions/version-1")));
    EXPECT_TRUE(processes.started()[1].arguments.empty());
    EXPECT_TRUE(notices.take().empty());
}

// The two ProcessControl callbacks return EPERM and EINVAL, so the player really starts but both
// adjustments are refused; each error's text appears in its notice and the launch still succeeds.
TEST(StartRobloxPlayer, ARefusedPriorityOrAffinityIsANoticeNeverAFailure) {
    testing::FakeRoblox roblox;
    const fs::path folder = roblox.install_player("version-0123456789abcdef", {{"mode", "exit"}, {"writeLog", false}});
    platform::ProcessControl refusing{[](int, int) { return EPERM; }, [](int, uint64_t) { return EINVAL; }};
    platform::LinuxProcesses processes(refusing);
    core::NoticeQueue notices;
    PlayerStartRequest request = request_in(folder);
    request.priority = profiles::ProcessPriority::AboveNormal;
    request.affinity = 0b1;
    auto started = start_roblox_player(processes, notices, request);
    ASSERT_TRUE(started) << started.error().what;
    EXPECT_GT(started->pid, 0u);
    EXPECT_EQ(notices.take(),
              (std::vector<std::string>{
                  "Linux didn't allow raising Roblox's priority (Operation not permitted). Roblox "
                  "started at normal priority.",
                  "Linux didn't allow changing which processors Roblox uses (Invalid argument). "
                  "Roblox started normally."}));
    // Waiting for the exit keeps the started player from outliving the test.
    EXPECT_EQ(processes.wait(started->pid, 10s, {}), platform::WaitResult::Exited);

    // A refusal without a message is dropped silently.
    testing::FakeProcesses fake;
    platform::Started quiet;
    quiet.pid = 7;
    quiet.affinity_warning = "";
    quiet.priority_warning = "";
    // The same request is reused so only the empty warnings differ from the start above.
    fake.set_start_result(quiet);
    ASSERT_TRUE(start_roblox_player(fake, notices, request));
    EXPECT_TRUE(notices.take().empty());
}

// A creation time is returned only for a listed pid whose time is after kFileTimeUnixEpoch; one
// unit before it, an unlisted pid and a listing error all give nullopt.
TEST(ProcessCreationTime, OnlyAListedProcessCreatedSince1970) {
    testing::FakeProcesses processes;
    const int64_t after = platform::kFileTimeUnixEpoch + 10'000'000;
    processes.set_processes({testing::process_entry("RobloxPlayerBeta.exe", 5, after),
                             testing::process_entry("RobloxPlayerBeta.exe", 6, platform::kFileTimeUnixEpoch - 1)});
    EXPECT_EQ(process_creation_time(processes, 5), after);
    EXPECT_EQ(process_creation_time(processes, 6), std::nullopt);
    EXPECT_EQ(process_creation_time(processes, 7), std::nullopt);
    processes.set_list_error(util::io_error_other("no"));
    EXPECT_EQ(process_creation_time(processes, 5), std::nullopt);
}

// Each row gives the mode, whether the main window is open, whether window operations fail, the
// operations expected, whether the tray icon is hidden, and the expected stepped_aside and
// launch_minimised; a failed minimise still sets launch_minimised but not stepped_aside.
TEST(AfterLaunchWindow, StepsAsideOnlyWhenTheWindowDid) {
    struct Case {
        config::AfterLaunch mode;
        bool window;
        bool ops_fail;
        std::vector<std::string> ops;
        bool tray_hidden;
        bool stepped_aside;
        bool launch_minimised;
        bool tray = true;
    };
    using A = config::AfterLaunch;
    const Case cases[] = {
        {A::Stay, true, false, {}, false, false, false},
        {A::Minimize, true, false, {"minimize"}, false, true, true},
        {A::Minimize, true, true, {"minimize"}, false, false, true},
        {A::Tray, true, false, {"hide"}, false, true, false},
        // Without a tray host a hidden window could never come back: it is minimised instead.
        {A::Tray, true, false, {"minimize"}, false, true, true, false},
        {A::Hidden, true, false, {"hide"}, true, true, false},
        // A window that can't be hidden keeps the tray icon and steps nothing aside.
        {A::Hidden, true, true, {"hide"}, false, false, false},
        {A::Hidden, false, false, {}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        testing::LaunchFixture f;
        if (c.tray) {
            ASSERT_TRUE(f.shell.create_tray(shell::TrayConfig{}));
        }
        // A close request is how a row with no open window is set up; with it, Hidden performs no
        // operation.
        if (!c.window) f.shell.raise_window_event("main", shell::WindowEventKind::CloseRequested);
        if (c.ops_fail) {
            f.shell.fail("hide", "refused");
            f.shell.fail("minimize", "refused");
        }
        // Setup operations such as creating the tray are cleared so only those made by
        // apply_after_launch_window are compared.
        f.shell.clear_operations();
        apply_after_launch_window(f.launch_context(), &f.shell, c.mode);
        EXPECT_EQ(f.window_ops(), c.ops);
        // Only Hidden with a successful hide turns the tray icon off.
        EXPECT_EQ(f.shell.operations_named("tray_visible").size(), c.tray_hidden ? 1u : 0u);
        EXPECT_EQ(f.state->stepped_aside.load(), c.stepped_aside);
        EXPECT_EQ(f.state->launch_minimised.load(), c.launch_minimised);
    }
}

}  // namespace
}  // namespace corvyn::session
