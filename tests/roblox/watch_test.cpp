/*
 * Tests start_versions_watcher, which creates the Versions folder under a local application-data
 * folder, watches it and hands each newly created version folder to a thread in arrival order. The
 * thread calls the reapply hook at once, then polls on the injected clock for RobloxPlayerBeta.exe
 * for up to 180 s and re-applies when it appears. If installer_running is true, it then waits up
 * to 300 s for the installer to end before a third re-apply. A SteppingClock lets the tests move
 * time by hand and see when the thread sleeps, and stopping the ThreadSet ends any wait.
 */
#include "roblox/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/stepping_clock.h"
#include "support/temp_dir.h"

namespace corvyn::roblox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls done every millisecond on the real clock until it holds or the timeout passes, returning
// whether it held.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds timeout = 30s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A watcher on a fresh local application-data folder, with a manual clock and a recording of
// every re-apply.
class VersionsWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        VersionsWatchHooks hooks;
        // Records each re-apply by folder name under the mutex, because the watcher thread calls
        // it. With player_with_folder_ set, it first writes the player, so the watcher finds it on
        // its first look.
        hooks.reapply = [this](const fs::path& folder) {
            if (player_with_folder_ && !fs::exists(folder / "RobloxPlayerBeta.exe")) add_player(folder);
            std::lock_guard lock(mutex_);
            reapplied_.push_back(folder.filename().string());
        };
        hooks.installer_running = [this] { return installer_.load(); };
        // Started with the fixture's clock and thread set, so TearDown's stop_all ends the watcher
        // thread before the temporary folder goes away.
        auto started = start_versions_watcher(dir_.path(), hooks, clock_, threads_);
        ASSERT_TRUE(started) << started.error();
        watcher_.emplace(std::move(*started));
    }
    void TearDown() override { threads_.stop_all(); }

    fs::path versions() const { return roblox_versions_folder(dir_.path()); }
    fs::path new_folder(std::string_view name) const {
        fs::create_directory(versions() / name);
        return versions() / name;
    }
    // Only the file's existence matters to the watcher.
    static void add_player(const fs::path& folder) { testing::write_text(folder / "RobloxPlayerBeta.exe", "MZ"); }

    std::vector<std::string> reapplied() const {
        std::lock_guard lock(mutex_);
        return reapplied_;
    }
    int count(std::string_view name) const {
        int n = 0;
        for (const auto& folder : reapplied()) n += folder == name;
        return n;
    }
    // Waits until the folder has been re-applied `n` times and the thread sleeps on the clock.
    bool reapplied_and_sleeping(std::string_view name, int n) const {
        // Waiting for a sleeper as well means the thread has reached its wait on the clock, so the
        // next clock move reaches it.
        return eventually([&] { return count(name) == n && clock_->sleepers() > 0; });
    }

    testing::TempDir dir_;
    std::shared_ptr<testing::SteppingClock> clock_ = std::make_shared<testing::SteppingClock>();
    core::ThreadSet threads_;
    std::optional<VersionsWatcher> watcher_;
    // Read by the installer_running hook from the watcher thread, hence atomic.
    std::atomic<bool> installer_{false};
    // The player is written while the first re-apply runs, so it is there when the watcher looks.
    std::atomic<bool> player_with_folder_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> reapplied_;
};

TEST_F(VersionsWatcherTest, AMissingVersionsFolderIsCreatedFirst) { EXPECT_TRUE(fs::is_directory(versions())); }

TEST_F(VersionsWatcherTest, APlayerThatNeverArrivesMeansOneReapplyAndAtMost180Seconds) {
    new_folder("version-aaaaaaaaaaaaaaaa");
    ASSERT_TRUE(reapplied_and_sleeping("version-aaaaaaaaaaaaaaaa", 1));
    // The player wait counts from the first re-apply. After the deadline no thread sleeps, and a
    // player written afterwards brings no second re-apply, which the count confirms once folder b
    // is under way.
    ASSERT_TRUE(clock_->step(179s + 750ms));  // still looking
    clock_->advance(250ms);                   // the 180-second deadline
    ASSERT_TRUE(eventually([&] { return clock_->sleepers() == 0; }));
    add_player(versions() / "version-aaaaaaaaaaaaaaaa");
    // The thread took the next folder from the queue: this one is done with.
    new_folder("version-bbbbbbbbbbbbbbbb");
    ASSERT_TRUE(reapplied_and_sleeping("version-bbbbbbbbbbbbbbbb", 1));
    EXPECT_EQ(count("version-aaaaaaaaaaaaaaaa"), 1);
}

TEST_F(VersionsWatcherTest, ThePlayerArrivingWithoutTheInstallerMeansTwoReapplies) {
    fs::path folder = new_folder("version-aaaaaaaaaaaaaaaa");
    ASSERT_TRUE(reapplied_and_sleeping("version-aaaaaaaaaaaaaaaa", 1));
    // One 250 ms step is enough for the thread to see the player and re-apply; with no installer
    // running, no third re-apply follows.
    add_player(folder);
    clock_->advance(250ms);
    ASSERT_TRUE(eventually([&] { return count("version-aaaaaaaaaaaaaaaa") == 2; }));
    new_folder("version-bbbbbbbbbbbbbbbb");
    ASSERT_TRUE(reapplied_and_sleeping("version-bbbbbbbbbbbbbbbb", 1));
    EXPECT_EQ(count("version-aaaaaaaaaaaaaaaa"), 2);
}

TEST_F(VersionsWatcherTest, TheInstallerEndingMeansAThirdReapply) {
    installer_ = true;
    player_with_folder_ = true;
    new_folder("version-aaaaaaaaaaaaaaaa");
    // The player is there at once: the second re-apply, then the wait for the installer.
    ASSERT_TRUE(reapplied_and_sleeping("version-aaaaaaaaaaaaaaaa", 2));
    // While the installer runs, 500 ms passes with no third re-apply; once it stops, the next 500
    // ms step brings it.
    ASSERT_TRUE(clock_->step(500ms));
    EXPECT_EQ(count("version-aaaaaaaaaaaaaaaa"), 2);
    installer_ = false;
    clock_->advance(500ms);
    ASSERT_TRUE(eventually([&] { return count("version-aaaaaaaaaaaaaaaa") == 3; }));
}

TEST_F(VersionsWatcherTest, AnInstallerThatKeepsRunningGetsTheThirdReapplyAt300Seconds) {
    installer_ = true;
    player_with_folder_ = true;
    new_folder("version-aaaaaaaaaaaaaaaa");
    ASSERT_TRUE(reapplied_and_sleeping("version-aaaaaaaaaaaaaaaa", 2));
    // 299.5 s plus 0.5 s reaches the 300 s limit, so the third re-apply comes even though the
    // installer never ends.
    ASSERT_TRUE(clock_->step(299s + 500ms));
    EXPECT_EQ(count("version-aaaaaaaaaaaaaaaa"), 2);
    clock_->advance(500ms);
    ASSERT_TRUE(eventually([&] { return count("version-aaaaaaaaaaaaaaaa") == 3; }));
}

TEST_F(VersionsWatcherTest, AFolderDeletedWhileWaitingEndsTheWait) {
    fs::path folder = new_folder("version-aaaaaaaaaaaaaaaa");
    ASSERT_TRUE(reapplied_and_sleeping("version-aaaaaaaaaaaaaaaa", 1));
    // Removing the folder while the thread polls ends the wait at the next 250 ms step, with no
    // further re-apply.
    fs::remove(folder);
    clock_->advance(250ms);
    ASSERT_TRUE(eventually([&] { return clock_->sleepers() == 0; }));
    EXPECT_EQ(count("version-aaaaaaaaaaaaaaaa"), 1);
}

TEST_F(VersionsWatcherTest, OnlyCreatedVersionFoldersCountInTheirOrder) {
    // The capitalised name, a non-version name and a folder renamed into place are all passed
    // over; only a and b, created in that order, are re-applied.
    new_folder("Version-cccccccccccccccc");
    new_folder("other");
    fs::create_directory(versions() / "staging");
    fs::rename(versions() / "staging", versions() / "version-renamed000000");
    new_folder("version-aaaaaaaaaaaaaaaa");
    new_folder("version-bbbbbbbbbbbbbbbb");
    ASSERT_TRUE(reapplied_and_sleeping("version-aaaaaaaaaaaaaaaa", 1));
    // 181 s passes folder a's 180 s limit, so the thread moves on to b.
    clock_->advance(181s);
    ASSERT_TRUE(reapplied_and_sleeping("version-bbbbbbbbbbbbbbbb", 1));
    EXPECT_EQ(reapplied(), (std::vector<std::string>{"version-aaaaaaaaaaaaaaaa", "version-bbbbbbbbbbbbbbbb"}));
}

TEST_F(VersionsWatcherTest, AFileNamedLikeAVersionFolderIsPassedOver) {
    // A plain file with a version name gets no re-apply.
    testing::write_text(versions() / "version-ffffffffffffffff", "not a folder");
    new_folder("version-aaaaaaaaaaaaaaaa");
    ASSERT_TRUE(reapplied_and_sleeping("version-aaaaaaaaaaaaaaaa", 1));
    EXPECT_EQ(reapplied(), (std::vector<std::string>{"version-aaaaaaaaaaaaaaaa"}));
}

TEST_F(VersionsWatcherTest, ADroppedWatcherFinishesTheFolderInHandThenItsThreadEnds) {
    fs::path folder = new_folder("version-aaaaaaaaaaaaaaaa");
    ASSERT_TRUE(reapplied_and_sleeping("version-aaaaaaaaaaaaaaaa", 1));
    // Dropping the watcher stops new events, so folder b is never seen, but the thread still
    // finishes folder a: the player brings its second re-apply, then the thread ends.
    watcher_.reset();
    new_folder("version-bbbbbbbbbbbbbbbb");  // no longer watched
    add_player(folder);
    clock_->advance(250ms);
    ASSERT_TRUE(eventually([&] { return threads_.running() == 0; }));
    EXPECT_EQ(reapplied(), (std::vector<std::string>{"version-aaaaaaaaaaaaaaaa", "version-aaaaaaaaaaaaaaaa"}));
}

TEST_F(VersionsWatcherTest, AStopEndsAWaitAtOnce) {
    new_folder("version-aaaaaaaaaaaaaaaa");
    ASSERT_TRUE(reapplied_and_sleeping("version-aaaaaaaaaaaaaaaa", 1));
    threads_.stop_all();  // returns only once the thread has ended
    EXPECT_EQ(threads_.running(), 0u);
    // The wait was cut short, so folder a keeps only its first re-apply.
    EXPECT_EQ(count("version-aaaaaaaaaaaaaaaa"), 1);
}

TEST(VersionsWatcherStart, FailsWhenTheFolderCantBeWatched) {
    testing::TempDir dir;
    // A file where the Roblox folder belongs keeps Versions from being created, so the start fails
    // and no thread is left running.
    testing::write_text(dir / "Roblox", "a file where the folder should be");
    core::ThreadSet threads;
    auto started = start_versions_watcher(dir.path(), {}, std::make_shared<testing::SteppingClock>(), threads);
    EXPECT_FALSE(started);
    EXPECT_EQ(threads.running(), 0u);
}

}  // namespace
}  // namespace corvyn::roblox
