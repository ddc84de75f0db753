/*
 * Starts real directory watchers on temporary folders and checks which file system changes they
 * report, how they release their callback and how they fail. A Recorder hands out a callback that
 * the watcher calls from its own thread. The callback stores events under a mutex and wakes
 * waiters, who block until an expected event arrives or a time limit passes. The absence of an
 * event can only be checked after a short pause, since the watcher reports asynchronously.
 */
#include "platform/directory_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/temp_dir.h"

namespace corvyn::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what a watcher reports.
class Recorder {
public:
    WatchCallback callback() {
        // The lambda captures this, so the Recorder must outlive the watcher; in the tests it is
        // declared first and so destroyed last. Notifications that are not WatchEvents are dropped
        // but still wake waiters.
        return [this](const WatchNotification& n) {
            std::lock_guard lock(mutex_);
            if (const auto* event = std::get_if<WatchEvent>(&n)) events_.push_back(*event);
            changed_.notify_all();
        };
    }

    // Waits until an event of this kind naming `path` arrived.
    bool wait_for(WatchEventKind kind, const fs::path& path, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping and after each wake. An event that arrived
        // earlier therefore counts and spurious wakeups are ignored; false means the limit passed.
        return changed_.wait_for(lock, limit, [&] { return has_locked(kind, path); });
    }

    bool has(WatchEventKind kind, const fs::path& path) {
        std::lock_guard lock(mutex_);
        return has_locked(kind, path);
    }

    std::vector<WatchEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    // Callers must hold mutex_. An event matches if any of its paths equals path, so an event
    // naming both an old and a new name matches either.
    bool has_locked(WatchEventKind kind, const fs::path& path) const {
        for (const auto& e : events_)
            if (e.kind == kind && std::find(e.paths.begin(), e.paths.end(), path) != e.paths.end())
                return true;
        return false;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WatchEvent> events_;
};

TEST(DirectoryWatch, CreationsAndMovesInAreCreationsButRenamesInsideAreNot) {
    testing::TempDir dir;
    fs::create_directories(dir / "Versions");
    fs::create_directories(dir / "elsewhere" / "version-moved");
    const fs::path watched = dir / "Versions";
    Recorder recorder;
    auto watcher = watch_directory(watched, recorder.callback());
    ASSERT_TRUE(watcher) << watcher.error();

    fs::create_directory(watched / "version-a");
    testing::write_text(watched / "content.txt", "x");
    ASSERT_TRUE(recorder.wait_for(WatchEventKind::Create, watched / "version-a"));
    ASSERT_TRUE(recorder.wait_for(WatchEventKind::Create, watched / "content.txt"));

    fs::create_directory(watched / "staging");
    // Waiting for the creation first keeps it from being seen together with the rename that
    // follows.
    ASSERT_TRUE(recorder.wait_for(WatchEventKind::Create, watched / "staging"));
    fs::rename(watched / "staging", watched / "version-renamed");
    // A rename inside the folder arrives as a Modify naming the new path.
    ASSERT_TRUE(recorder.wait_for(WatchEventKind::Modify, watched / "version-renamed"));
    EXPECT_FALSE(recorder.has(WatchEventKind::Create, watched / "version-renamed"));

    fs::rename(dir / "elsewhere" / "version-moved", watched / "version-moved");
    EXPECT_TRUE(recorder.wait_for(WatchEventKind::Create, watched / "version-moved"));

    // Moving an entry out is reported as Remove, just like a deletion.
    fs::rename(watched / "version-a", dir / "elsewhere" / "version-a");
    EXPECT_TRUE(recorder.wait_for(WatchEventKind::Remove, watched / "version-a"));
    fs::remove(watched / "content.txt");
    EXPECT_TRUE(recorder.wait_for(WatchEventKind::Remove, watched / "content.txt"));

    // Only entries of the folder itself are watched.
    fs::create_directory(watched / "version-moved" / "deep");
    // Absence can't be waited for, so this pause gives a wrongly reported event time to arrive.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(recorder.has(WatchEventKind::Create, watched / "version-moved" / "deep"));
}

TEST(DirectoryWatch, StoppingReleasesTheCallback) {
    testing::TempDir dir;
    auto held = std::make_shared<int>(1);
    auto watcher = watch_directory(dir.path(), [held](const WatchNotification&) {});
    ASSERT_TRUE(watcher);
    // The two owners are the test and the copy of the lambda held by the watcher. Resetting the
    // watcher must destroy that copy at once.
    EXPECT_EQ(held.use_count(), 2);  // the test and the watcher's callback
    watcher->reset();
    EXPECT_EQ(held.use_count(), 1);
}

TEST(DirectoryWatch, AMissingFolderCantBeWatched) {
    testing::TempDir dir;
    auto watcher = watch_directory(dir / "missing", [](const WatchNotification&) {});
    ASSERT_FALSE(watcher);
    EXPECT_NE(watcher.error().find("os error 2"), std::string::npos) << watcher.error();
}

TEST(DirectoryWatch, AWatcherMayBeDroppedFromItsOwnCallback) {
    testing::TempDir dir;
    std::mutex mutex;
    std::condition_variable dropped_cv;
    std::unique_ptr<DirectoryWatcher> watcher;
    bool dropped = false;
    // The callback takes the watcher out under the mutex and destroys it on the watcher's own
    // thread, which must not block. Later calls find it empty and reset nothing.
    auto started = watch_directory(dir.path(), [&](const WatchNotification&) {
        std::unique_ptr<DirectoryWatcher> gone;
        std::lock_guard lock(mutex);
        gone = std::move(watcher);
        gone.reset();
        dropped = true;
        dropped_cv.notify_all();
    });
    ASSERT_TRUE(started);
    {
        // Storing the watcher under the same mutex makes an early callback wait until there is a
        // watcher to drop.
        std::lock_guard lock(mutex);
        watcher = std::move(*started);
    }
    fs::create_directory(dir / "version-x");
    std::unique_lock lock(mutex);
    EXPECT_TRUE(dropped_cv.wait_for(lock, 30s, [&] { return dropped; }));
    EXPECT_FALSE(watcher);
}

}  // namespace
}  // namespace corvyn::platform
