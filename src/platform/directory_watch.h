#pragma once

// Watches one folder (not its subfolders) and reports changes of its entries to a callback that
// runs on the watcher's own background thread, one notification at a time.
//
// What counts as a creation follows Windows' directory-change records: an entry created in the
// folder, or moved into it from elsewhere, is a creation; an entry renamed inside the folder is
// a modification of its old and new names, never a creation.

#include <tl/expected.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace corvyn::platform {

enum class WatchEventKind { Create, Modify, Remove, Access, Other };

struct WatchEvent {
    WatchEventKind kind = WatchEventKind::Other;
    // Full paths: the watched folder joined with the entry's name. A rename lists the old name
    // and then the new one.
    std::vector<std::filesystem::path> paths;
};

struct WatchError {
    std::string text;
};

using WatchNotification = std::variant<WatchEvent, WatchError>;
using WatchCallback = std::function<void(const WatchNotification&)>;

// A running watch. Destroying it stops the background thread (which is woken at once) and
// releases the callback with everything it holds.
class DirectoryWatcher {
public:
    virtual ~DirectoryWatcher() = default;
};

// Starts watching `folder`; fails with the system's text when the folder can't be watched.
tl::expected<std::unique_ptr<DirectoryWatcher>, std::string> watch_directory(
    const std::filesystem::path& folder, WatchCallback callback);

}  // namespace corvyn::platform
