#pragma once

// Roblox updates itself into a new "version-" folder of its Versions folder, which starts without
// Corvyn's Fast Flags file and customised files. The versions watcher notices each new folder
// and has them written again three times while the update installs: at once, when the player's
// executable has arrived, and once Roblox's installer has finished.

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/directory_watch.h"
#include "roblox/versions_events.h"
#include "core/thread_set.h"
#include "util/time.h"

namespace corvyn::roblox {

struct VersionsWatchHooks {
    // Writes Corvyn's changes into a new version folder again; safe to call repeatedly.
    std::function<void(const std::filesystem::path&)> reapply;
    // Whether Roblox's installer runs.
    std::function<bool()> installer_running;
};

inline constexpr std::chrono::seconds kPlayerArrivalLimit{180};
inline constexpr std::chrono::milliseconds kPlayerArrivalPoll{250};
inline constexpr std::chrono::seconds kInstallerLimit{300};
inline constexpr std::chrono::milliseconds kInstallerPoll{500};

// <local application data>/Roblox/Versions
std::filesystem::path roblox_versions_folder(const std::filesystem::path& local_app_data);

// A running watch of the Versions folder. Dropping it ends the watching; its "corvyn-versions"
// thread is let go: it finishes the folder in hand (waits included), takes the folders still
// queued and then ends. Every wait in it takes the stop token of the thread set it runs in.
class VersionsWatcher {
public:
    explicit VersionsWatcher(std::unique_ptr<platform::DirectoryWatcher> watcher)
        : watcher_(std::move(watcher)) {}

private:
    std::unique_ptr<platform::DirectoryWatcher> watcher_;
};

// Creates the Versions folder when missing (a failure is ignored), watches it (entries directly
// inside only) and starts "corvyn-versions" in `threads`. Fails with the watcher's or the
// system's text; nothing runs then.
tl::expected<VersionsWatcher, std::string> start_versions_watcher(
    const std::filesystem::path& local_app_data, VersionsWatchHooks hooks,
    std::shared_ptr<const util::Clock> clock, core::ThreadSet& threads);

// The thread's body: for each queued folder, one after the other, the three re-applies; a queued
// path that is no folder (a file named "version-…") is passed over. Ends when
// the queue is empty and the watching has ended, or when stopped.
void watch_versions_thread(VersionFolderReceiver& folders, const VersionsWatchHooks& hooks,
                           const util::Clock& clock, std::stop_token stop);

}  // namespace corvyn::roblox
