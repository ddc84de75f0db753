/*
 * Filters directory-watch notifications down to created "version-" entries and sends their paths
 * over a channel.
 */
#include "roblox/versions_events.h"

#include <string_view>

#include "util/fs.h"

namespace corvyn::roblox {

bool is_version_folder_name(const std::filesystem::path& path) {
    std::filesystem::path name = path.filename();
    // A path ending in a separator has an empty filename and is refused before the prefix test on
    // its native bytes.
    if (name.empty() || !util::path_is_valid_utf8(name)) return false;
    return std::string_view(name.native()).starts_with("version-");
}

void on_versions_folder_event(const VersionFolderSender& sender,
                              const platform::WatchNotification& notification) {
    const auto* event = std::get_if<platform::WatchEvent>(&notification);
    if (!event || event->kind != platform::WatchEventKind::Create) return;
    for (const auto& path : event->paths)
        if (is_version_folder_name(path)) sender.send(path);
}

platform::WatchCallback versions_folder_callback(VersionFolderSender sender) {
    // The sender is moved into the callback, so the channel's sending end lives as long as the
    // watcher holds the callback.
    return [sender = std::move(sender)](const platform::WatchNotification& notification) {
        on_versions_folder_event(sender, notification);
    };
}

}  // namespace corvyn::roblox
