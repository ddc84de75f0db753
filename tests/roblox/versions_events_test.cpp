/*
 * Tests how file-watch events for a Versions folder become paths on a channel.
 * on_versions_folder_event forwards only created entries whose last name component starts with
 * "version-", and versions_folder_callback wraps a sender for platform::watch_directory. A worker
 * reads the paths with try_recv or a stoppable recv, which ends once the sending side is gone.
 */
#include "roblox/versions_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"

namespace corvyn::roblox {
namespace {

namespace fs = std::filesystem;
using platform::WatchError;
using platform::WatchEvent;
using platform::WatchEventKind;

// Takes every path already queued without blocking.
std::vector<fs::path> drain(VersionFolderReceiver& receiver) {
    std::vector<fs::path> out;
    while (auto path = receiver.try_recv()) out.push_back(*path);
    return out;
}

TEST(VersionsEvents, OnlyCreatedVersionEntriesAreSent) {
    auto [sender, receiver] = util::make_channel<fs::path>();
    const fs::path v = "/lad/Roblox/Versions";
    // Only the name is checked, so a file such as version-file.txt is sent too. Modify, Remove and
    // watch errors send nothing; the prefix is case-sensitive, and a name that isn't valid UTF-8
    // is skipped.
    on_versions_folder_event(sender, WatchEvent{WatchEventKind::Create, {v / "version-a", v / "content", v / "version-file.txt"}});
    on_versions_folder_event(sender, WatchEvent{WatchEventKind::Modify, {v / "staging", v / "version-x"}});
    on_versions_folder_event(sender, WatchEvent{WatchEventKind::Remove, {v / "version-b"}});
    on_versions_folder_event(sender, WatchError{"overflow"});
    on_versions_folder_event(sender, WatchEvent{WatchEventKind::Create, {v / "Version-ABC", v / "version-\xFF", v / "version-c"}});
    EXPECT_EQ(drain(receiver), (std::vector<fs::path>{v / "version-a", v / "version-file.txt", v / "version-c"}));
}

TEST(VersionsEvents, VersionFolderNames) {
    EXPECT_TRUE(is_version_folder_name("/x/version-0123456789abcdef"));
    // The bare prefix with nothing after it is accepted.
    EXPECT_TRUE(is_version_folder_name("version-"));
    EXPECT_FALSE(is_version_folder_name("/x/version"));
    EXPECT_FALSE(is_version_folder_name("/x/VERSION-abc"));
    EXPECT_FALSE(is_version_folder_name("/x/version-abc/"));  // no last component
    EXPECT_FALSE(is_version_folder_name("/x/version-\xC3"));
}

TEST(VersionsEvents, AGoneReceiverIsNoError) {
    auto [sender, receiver] = util::make_channel<fs::path>();
    { auto gone = std::move(receiver); }
    EXPECT_NO_THROW(on_versions_folder_event(sender, WatchEvent{WatchEventKind::Create, {"/v/version-a"}}));
    EXPECT_FALSE(sender.send("/v/version-b"));
}

// The whole path: a watcher on a Versions folder feeding the channel of a worker.
TEST(VersionsEvents, AWatchedFolderFeedsTheChannel) {
    testing::TempDir dir;
    const fs::path versions = dir / "Roblox" / "Versions";
    fs::create_directories(versions);
    fs::create_directories(dir / "Downloads" / "version-moved");
    auto [sender, receiver] = util::make_channel<fs::path>();
    auto watcher = platform::watch_directory(versions, versions_folder_callback(std::move(sender)));
    ASSERT_TRUE(watcher) << watcher.error();

    fs::create_directory(versions / "staging");
    // A folder renamed inside the watched folder is not sent, while one created there or moved in
    // from outside is; the receives below depend on that.
    fs::rename(versions / "staging", versions / "version-renamed");
    fs::create_directory(versions / "version-new");
    fs::rename(dir / "Downloads" / "version-moved", versions / "version-moved");

    std::stop_source stop;
    // Stops the receives after 3 s if events never arrive. The predicate is never true, so
    // wait_for returns only on timeout or when the jthread is stopped at scope exit, and only the
    // timeout requests the stop.
    std::jthread timeout([&](std::stop_token ended) {
        std::mutex mutex;
        std::unique_lock lock(mutex);
        std::condition_variable_any never;
        if (!never.wait_for(lock, ended, std::chrono::seconds(3), [] { return false; }) &&
            !ended.stop_requested())
            stop.request_stop();
    });
    EXPECT_EQ(receiver.recv(stop.get_token()), versions / "version-new");
    EXPECT_EQ(receiver.recv(stop.get_token()), versions / "version-moved");
    // Stopping the watcher drops the sending end: the worker's receive ends.
    watcher->reset();
    EXPECT_EQ(receiver.recv(stop.get_token()), std::nullopt);
    // The stop was never requested, so both paths and the end of the channel came from the
    // watcher, not the timeout.
    EXPECT_FALSE(stop.stop_requested());
}

}  // namespace
}  // namespace corvyn::roblox
