/*
 * Tests the self-updater. It covers sorting error text into user messages, showing feed dates,
 * reading the release feed, checking a fake feed, and installing a minisign-verified package over
 * the program file. It also covers the start-up task that refreshes the Roblox version and then
 * waits 8 s before checking. SelfUpdate routes endpoints to a FakeUpdateFeed, trusts the
 * MinisignTool's key and points the updater at a scratch program file. Each check emits
 * update-state events and stores the state under update_mutex, and a found release is kept in
 * updater.pending for install_update. File faults show that a failed install leaves the old
 * program and no temporary files.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/build_paths.h"
#include "app/self_update.h"
#include "app/updater.h"
#include "app/window_rules.h"
#include "core/logging.h"
#include "util/fs.h"
#include "net/http_client.h"
#include "shell/headless.h"
#include "support/fake_update_feed.h"
#include "support/file_faults.h"
#include "support/minisign_tool.h"
#include "support/state_fixture.h"
#include "support/testhost_process.h"

namespace corvyn::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeUpdateFeed;
using testing::StateFixture;

constexpr std::string_view kSignatureMessage =
    "The downloaded update's signature didn't match Corvyn's key, so it was not installed.";
constexpr std::string_view kNetworkMessage = "Couldn't reach the update server. Check your internet connection.";
constexpr std::string_view kNothingMessage = "No update information is published for this channel yet.";
constexpr std::string_view kUnusableMessage = "The update server sent something Corvyn couldn't use.";

TEST(DescribeUpdateError, SortsByTheWordsInTheText) {
    // Matching ignores case, and signature words win over network words when both appear.
    // Not-found and release-JSON wording means nothing is published, and anything else, including
    // empty text, falls back to the unusable message.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"network error, and the signature didn't match", kSignatureMessage},
        {"MINISIGN: bad key id", kSignatureMessage},
        {"connection refused", kNetworkMessage},
        {"DNS lookup failed", kNetworkMessage},
        {"operation timed out after 15000 ms", kNetworkMessage},
        {"a network is unreachable", kNetworkMessage},
        {"the server answered 404", kNothingMessage},
        {"Not Found", kNothingMessage},
        {"the feed is not Valid Release JSON", kNothingMessage},
        {"the server answered HTTP 500", kUnusableMessage},
        {"", kUnusableMessage},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(describe_update_error(text), message) << text;
}

TEST(UpdateDate, IsShownWithTheFeedsOwnOffset) {
    // The shown form drops the hour's leading zero and trims trailing fraction zeros while keeping
    // at least one digit, and it keeps nanoseconds. The offset gains seconds. Date-only text, an
    // impossible day of the month, or free text give no date.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"2025-03-01T09:05:00Z", "2025-03-01 9:05:00.0 +00:00:00"},
        {"2025-12-31T23:59:59.120+02:30", "2025-12-31 23:59:59.12 +02:30:00"},
        {"2025-01-02T00:00:07.000000001-05:00", "2025-01-02 0:00:07.000000001 -05:00:00"},
        {"2025-03-01", std::nullopt},
        {"2025-02-30T09:05:00Z", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(format_update_date(text), shown) << text;
}

TEST(ReleaseFeed, AFeedWithoutThisPlatformIsNoRelease) {
    // Each body is refused with "valid release JSON": an empty object, non-JSON, no platforms, an
    // entry only for another platform, or a non-numeric version.
    for (std::string_view body : {std::string_view("{}"), std::string_view("<html>"),
                                  std::string_view(R"({"version":"0.4.0","platforms":{}})"),
                                  std::string_view(R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"eA=="}}})"),
                                  std::string_view(R"({"version":"four","platforms":{"linux-x86_64":{"url":"https://x","signature":"eA=="}}})")}) {
        auto read = read_release_feed(body);
        ASSERT_FALSE(read) << body;
        EXPECT_NE(read.error().find("valid release JSON"), std::string::npos) << read.error();
    }
    auto read = read_release_feed(testing::release_feed("0.4.0", "Notes", "2025-03-01T09:05:00Z", "c2ln"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->version, "0.4.0");
    EXPECT_EQ(read->notes, "Notes");
    EXPECT_EQ(read->date, "2025-03-01 9:05:00.0 +00:00:00");
    EXPECT_EQ(read->url, testing::kPackageUrl);
    EXPECT_EQ(read->signature, "c2ln");
}

class SelfUpdate : public ::testing::Test {
protected:
    SelfUpdate() {
        // Signatures made by the tool verify against this key, and installs overwrite this scratch
        // program instead of the test binary.
        fx.state->endpoints = net::Endpoints{}.rerouted_to(feed.base_url());
        fx.state->updater.public_key = tool.public_key_base64();
        program = fx.dir.write("bin/corvyn", "the running build");
        fx.state->updater.program = program;
    }

    std::vector<std::string> update_events() const {
        std::vector<std::string> out;
        for (const auto& e : fx.events.named(kUpdateStateEvent)) out.push_back(e.payload);
        return out;
    }
    std::string stored() {
        // The lock is held because checks write the stored state from other threads.
        std::lock_guard lock(fx.state->update_mutex);
        return serialize_update_state(fx.state->update);
    }
    void offer_package(std::string_view bytes) {
        // The package is signed with a comment naming its version, and the feed serves the same
        // bytes.
        feed.offer("0.4.0", tool.sign_base64(bytes, testing::package_comment("0.4.0")));
        feed.set_package(std::string(bytes));
    }
    bool cache_has_download_folder() const {
        std::error_code ec;
        // Download folders are named "update-" inside the cache; the error code makes a missing
        // cache count as empty.
        for (const auto& entry : std::filesystem::directory_iterator(fx.state->folders.cache, ec))
            if (entry.path().filename().string().starts_with("update-")) return true;
        return false;
    }

    testing::MinisignTool tool;
    StateFixture fx;
    FakeUpdateFeed feed;
    std::filesystem::path program;
};

TEST_F(SelfUpdate, AFoundUpdateIsStoredAndKeptForTheInstall) {
    feed.offer("0.4.0", "c2ln");
    auto checked = check_for_update(*fx.state);
    ASSERT_TRUE(checked);
    const std::string available =
        R"({"state":"available","version":"0.4.0","notes":"Faster starts.","date":"2025-03-01 9:05:00.0 +00:00:00"})";
    EXPECT_EQ(serialize_update_state(*checked), available);
    EXPECT_EQ(update_events(), (std::vector<std::string>{R"({"state":"checking"})", available}));
    EXPECT_EQ(stored(), available);
    // The pending release sits behind its own mutex, separate from the stored state.
    std::lock_guard lock(fx.state->updater.pending_mutex);
    ASSERT_TRUE(fx.state->updater.pending);
    EXPECT_EQ(fx.state->updater.pending->url, testing::kPackageUrl);
}

TEST_F(SelfUpdate, AStallingServerCountsAsUnreachable) {
    net::HttpClientConfig quick;
    // The gate holds the feed's answer past the 300 ms timeout, and it is opened afterwards so the
    // feed's thread can finish.
    quick.request_timeout = 300ms;
    fx.state->web_client = net::make_http_client(quick);
    auto gate = std::make_shared<testing::Gate>();
    feed.hold_feed(gate);
    feed.offer("0.4.0", "c2ln");
    auto checked = check_for_update(*fx.state);
    gate->open();
    ASSERT_TRUE(checked);
    EXPECT_EQ(serialize_update_state(*checked),
              R"({"state":"failed","message":")" + std::string(kNetworkMessage) + R"("})");
}

TEST_F(SelfUpdate, ABadFeedAddressFailsTheCheckAndAnswersTheInternalProblem) {
    // A feed address with a space fails before any request. The caller gets an internal error,
    // while users see the unusable message.
    fx.state->endpoints.update_feed = "corvyn app";
    auto checked = check_for_update(*fx.state);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, "internal");
    EXPECT_EQ(checked.error().what, "Bad update URL.");
    const std::string failed = R"({"state":"failed","message":")" + std::string(kUnusableMessage) + R"("})";
    EXPECT_EQ(update_events(), (std::vector<std::string>{R"({"state":"checking"})", failed}));
    EXPECT_EQ(stored(), failed);
    EXPECT_EQ(feed.web.requests(), 0);
}

TEST_F(SelfUpdate, AnInstallPutsTheVerifiedPackageInPlace) {
    // After a 300 KiB install, the program holds the package bytes with mode 0755 and no download
    // folder remains. One restart passes the program path and the arguments without argv[0], and
    // quitting is set.
    const std::string package(300 * 1024, 'p');
    offer_package(package);
    ASSERT_TRUE(check_for_update(*fx.state));
    shell::HeadlessShell shell;
    fx.state->args = {"/opt/corvyn/corvyn", "--autostart"};
    auto installed = install_update(*fx.state, &shell);
    ASSERT_TRUE(installed) << installed.error().what;
    EXPECT_EQ(testing::read_text(program), package);
    EXPECT_EQ(std::filesystem::status(program).permissions(), std::filesystem::perms(0755));
    EXPECT_FALSE(cache_has_download_folder());
    auto restarts = shell.operations_named("restart");
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].find("program")->text, program.string());
    ASSERT_EQ(restarts[0].find("args")->items.size(), 1u);
    EXPECT_EQ(restarts[0].find("args")->items[0].text, "--autostart");
    EXPECT_TRUE(fx.state->quitting.load());
}

TEST_F(SelfUpdate, ARenameThatFailsLeavesTheProgramAndNoTemporaryFile) {
    offer_package("the new build");
    ASSERT_TRUE(check_for_update(*fx.state));
    testing::FileFaults faults;
    // Only renames of files named ".update-" fail, once. The program keeps its old bytes and stays
    // the only file in its folder, and no restart is asked for.
    faults.fail(util::FileOp::Rename, ".update-");
    shell::HeadlessShell shell;
    auto installed = install_update(*fx.state, &shell);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().code, "update.failed");
    EXPECT_EQ(installed.error().what, kUnusableMessage);
    EXPECT_EQ(faults.hits(), 1);
    EXPECT_EQ(testing::read_text(program), "the running build");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program.parent_path()), {}), 1);
    EXPECT_FALSE(cache_has_download_folder());
    EXPECT_TRUE(shell.operations_named("restart").empty());
    EXPECT_EQ(stored(), R"({"state":"failed","message":")" + std::string(kUnusableMessage) + R"("})");
}

TEST_F(SelfUpdate, AnUnwritableProgramFolderIsNamed) {
    core::init_logging(fx.dir / "logs", core::LogLevel::Info);
    offer_package("the new build");
    ASSERT_TRUE(check_for_update(*fx.state));
    testing::FileFaults faults;
    // Opening the new file fails, and exactly one WARN line names the program folder.
    faults.fail(util::FileOp::Open, ".update-");
    shell::HeadlessShell shell;
    auto installed = install_update(*fx.state, &shell);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().code, "update.failed");
    EXPECT_EQ(testing::read_text(program), "the running build");
    EXPECT_EQ(faults.hits(), 1);
    // The log line carries the folder.
    const std::string expected = "Update failed: couldn't write the new version into " +
                                 util::path_text(program.parent_path()) + ": ";
    int named = 0;
    for (const auto& entry : core::tail_logs(50))
        if (entry.level == "WARN" && entry.msg.starts_with(expected)) ++named;
    EXPECT_EQ(named, 1) << expected;
}

// The start-up task on its own thread, with the manual clock.
class StartupChecks : public SelfUpdate {
protected:
    void set(bool auto_check, bool roblox_check) {
        fx.state->settings->update([&](config::Settings& s) {
            s.updates.auto_check = auto_check;
            s.roblox.check_roblox_updates = roblox_check;
        });
    }
    int roblox_requests() const { return feed.web.requests_ending_with("/v2/client-version/WindowsPlayer"); }
};

TEST_F(StartupChecks, WithAutoCheckOffNoUpdateEventIsSent) {
    set(false, true);
    feed.offer("0.4.0", "c2ln");
    // With auto-check off, the task returns on the calling thread after the Roblox refresh,
    // without waiting or asking the feed.
    run_startup_checks(*fx.state);
    EXPECT_EQ(roblox_requests(), 1);
    EXPECT_TRUE(update_events().empty());
    EXPECT_EQ(feed.feed_requests(), 0);
}

TEST_F(StartupChecks, TheCheckStartsEightSecondsAfterTheRobloxRefresh) {
    for (bool roblox_check : {true, false}) {
        SCOPED_TRACE(roblox_check ? "Roblox refresh on" : "Roblox refresh off");
        set(true, roblox_check);
        feed.offer("0.3.8", "c2ln");
        const size_t before = update_events().size();
        const int roblox_before = roblox_requests();
        std::thread task([&] { run_startup_checks(*fx.state); });
        // One sleeper means the task has finished the Roblox refresh and is waiting on the manual
        // clock.
        ASSERT_TRUE(testing::eventually([&] { return fx.clock->sleepers() == 1; }, 30s));
        EXPECT_EQ(roblox_requests() - roblox_before, roblox_check ? 1 : 0);
        // At 7999 ms nothing has happened; the 1 ms below reaches 8 s, and the task checks and
        // returns, reporting up to date for 0.3.8.
        fx.clock->advance(7999ms);
        std::this_thread::sleep_for(50ms);  // a check started now would already have sent its event
        EXPECT_EQ(update_events().size(), before);
        fx.clock->advance(1ms);
        task.join();
        auto events = update_events();
        ASSERT_EQ(events.size(), before + 2);
        EXPECT_EQ(events[before], R"({"state":"checking"})");
        EXPECT_TRUE(events[before + 1].starts_with(R"({"state":"upToDate","checkedAt":")")) << events[before + 1];
    }
}

TEST_F(StartupChecks, AUserCheckDuringTheWaitRunsTooAndTheLastToEndWins) {
    set(true, false);
    std::thread task([&] { run_startup_checks(*fx.state); });
    ASSERT_TRUE(testing::eventually([&] { return fx.clock->sleepers() == 1; }, 30s));
    // The user's check finds 0.4.0; the feed then offers 0.3.7, so the start-up check ends last
    // with up to date. That replaces the stored state but leaves the pending 0.4.0.
    feed.offer("0.4.0", "c2ln");
    auto user = check_for_update(*fx.state);
    ASSERT_TRUE(user);
    EXPECT_TRUE(std::holds_alternative<UpdateAvailable>(*user));
    feed.offer("0.3.7", "c2ln");
    fx.clock->advance(8s);
    task.join();
    EXPECT_EQ(feed.feed_requests(), 2);
    EXPECT_TRUE(stored().starts_with(R"({"state":"upToDate")")) << stored();
    // The update the user's check found is still there to install.
    std::lock_guard lock(fx.state->updater.pending_mutex);
    ASSERT_TRUE(fx.state->updater.pending);
    EXPECT_EQ(fx.state->updater.pending->version, "0.4.0");
}

TEST(StartupTask, TheSetupStepStartsIt) {
    StateFixture fx(false);
    // The flag is set before load so the loaded state runs the start-up task.
    fx.startup_checks = true;
    fx.load();
    FakeUpdateFeed feed;
    fx.state->endpoints = net::Endpoints{}.rerouted_to(feed.base_url());
    shell::HeadlessShell shell;
    ASSERT_TRUE(setup_app(*fx.state, shell));
    // The Roblox refresh first, then the task waits its 8 s beside the poller.
    EXPECT_TRUE(testing::eventually(
        [&] { return feed.web.requests_ending_with("/v2/client-version/WindowsPlayer") == 1; }, 30s));
    fx.state->quitting = true;
}

}  // namespace
}  // namespace corvyn::app

namespace corvyn::app {
namespace {

// The helper is run with the package, key and signature in its environment. It replaces itself
// with the signed script and then runs it with the same arguments, one per line in the output
// file.
TEST(Restart, AReplacedHelperProgramRestartsWithTheSameArguments) {
    testing::MinisignTool tool;
    ASSERT_TRUE(tool.ok());
    testing::TempDir dir;
    const auto out = dir / "restarted.txt";
    // The new build: a script that writes down the arguments it was started with.
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.string() + "'\n";
    const auto package = dir.write("package", script);
    const auto helper = dir / "bin/helper";
    std::filesystem::create_directories(helper.parent_path());
    std::filesystem::copy_file(corvyn::testing::restart_helper_program(), helper);
    const std::string command = "CORVYN_HELPER_PACKAGE='" + package.string() + "' CORVYN_HELPER_KEY='" +
                                tool.public_key_base64() + "' CORVYN_HELPER_SIGNATURE='" +
                                tool.sign_base64(script, testing::package_comment("0.4.0")) + "' '" + helper.string() +
                                "' one 'two words' --autostart";
    // std::system returning doesn't mean the restarted script has written its file, so the test
    // polls until at least 25 bytes have appeared.
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(testing::eventually(
        [&] { return std::filesystem::exists(out) && testing::read_text(out).size() >= 25; }, std::chrono::seconds(60)));
    EXPECT_EQ(testing::read_text(out), "one\ntwo words\n--autostart\n");
    EXPECT_EQ(testing::read_text(helper), script);
}

}  // namespace
}  // namespace corvyn::app
