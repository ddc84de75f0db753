#pragma once

// Roblox installs each update into a new "version-" folder inside its Versions folder. A
// directory watcher on that folder calls `on_versions_folder_event` on its own thread; the
// callback keeps only the creation of such entries and passes their paths over a channel to the
// owner's "corvyn-versions" thread, where the real work happens.

#include <filesystem>

#include "platform/directory_watch.h"
#include "util/channel.h"

namespace corvyn::roblox {

using VersionFolderSender = util::Sender<std::filesystem::path>;
using VersionFolderReceiver = util::Receiver<std::filesystem::path>;

// True when the path's last component is valid UTF-8 and begins with "version-" (exact case).
bool is_version_folder_name(const std::filesystem::path& path);

// Forwards the created "version-" paths of a notification, in the event's order. Watcher
// errors, other kinds of events and sends to a receiver that is gone are dropped silently.
void on_versions_folder_event(const VersionFolderSender& sender,
                              const platform::WatchNotification& notification);

// The callback for a watcher, holding the channel's sending end.
platform::WatchCallback versions_folder_callback(VersionFolderSender sender);

}  // namespace corvyn::roblox
