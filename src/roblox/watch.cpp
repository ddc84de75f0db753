/*
 * Starts the versions watcher and runs its thread: the watcher's callback queues new "version-"
 * paths, and watch_versions_thread takes them one at a time, re-applying Corvyn's changes through
 * the hooks while polling with the given clock, so every wait honours the stop token.
 */
#include "roblox/watch.h"

#include <system_error>

#include "core/logging.h"
#include "core/redact.h"
#include "roblox/process.h"

namespace corvyn::roblox {

namespace {

const core::Logger watch_log{"corvyn::roblox::watch"};

bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overloads turn a missing or unreadable path into false instead of an
    // exception.
    return std::filesystem::is_regular_file(path, ec);
}

bool is_folder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// Handles one new folder; false when the thread was stopped on the way.
bool handle_new_folder(const std::filesystem::path& folder, const VersionsWatchHooks& hooks,
                       const util::Clock& clock, std::stop_token stop) {
    watch_log.info("New Roblox version folder: {}", core::redact_path_text(folder));
    hooks.reapply(folder);

    const auto player = folder / std::string(kPlayerExe);
    const auto arrival_deadline = clock.monotonic() + kPlayerArrivalLimit;
    // Polls every 250 ms for up to 180 s; a folder removed meanwhile ends the wait early.
    while (!is_file(player)) {
        if (clock.monotonic() >= arrival_deadline || !is_folder(folder)) break;
        if (!clock.sleep_for(kPlayerArrivalPoll, stop)) return false;
    }
    // No player after the wait means a timeout or a removed folder; returning true lets the thread
    // move on to the next folder.
    if (!is_file(player)) return true;

    hooks.reapply(folder);
    if (!hooks.installer_running()) return true;
    const auto installer_deadline = clock.monotonic() + kInstallerLimit;
    // Waits at most 300 s; the third re-apply follows even when the installer is still running at
    // the deadline.
    while (hooks.installer_running() && clock.monotonic() < installer_deadline)
        if (!clock.sleep_for(kInstallerPoll, stop)) return false;
    hooks.reapply(folder);
    return true;
}

}  // namespace

std::filesystem::path roblox_versions_folder(const std::filesystem::path& local_app_data) {
    return local_app_data / "Roblox" / "Versions";
}

tl::expected<VersionsWatcher, std::string> start_versions_watcher(
    const std::filesystem::path& local_app_data, VersionsWatchHooks hooks,
    std::shared_ptr<const util::Clock> clock, core::ThreadSet& threads) {
    const auto folder = roblox_versions_folder(local_app_data);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    auto [sender, receiver] = util::make_channel<std::filesystem::path>();
    auto watcher = platform::watch_directory(folder, versions_folder_callback(std::move(sender)));
    if (!watcher) return tl::unexpected(watcher.error());

    // The body is copied into the thread set; the receiving end is shared with it.
    auto folders = std::make_shared<VersionFolderReceiver>(std::move(receiver));
    auto started = threads.spawn(
        "corvyn-versions", [folders, hooks = std::move(hooks), clock](std::stop_token stop) {
            watch_versions_thread(*folders, hooks, *clock, stop);
        });
    if (!started) return tl::unexpected(started.error().text);
    return VersionsWatcher(std::move(*watcher));
}

void watch_versions_thread(VersionFolderReceiver& folders, const VersionsWatchHooks& hooks,
                           const util::Clock& clock, std::stop_token stop) {
    while (auto folder = folders.recv(stop)) {
        // The watcher reports any new entry named "version-…"; only a folder is a version.
        if (!is_folder(*folder)) continue;
        // false means a stop was requested mid-wait, so queued folders are left unhandled.
        if (!handle_new_folder(*folder, hooks, clock, stop)) return;
    }
}

}  // namespace corvyn::roblox
