#pragma once

// The presence thread "corvyn-discord": owns the connection to Discord and mirrors the latest
// activity to it, driven by commands on a channel and by its own timers (the reconnect back-off
// and a refresh 60 seconds after the last send). The link's state is kept in a slot shared with
// the application state and announced through a callback.

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discord/activity.h"
#include "discord/ipc.h"
#include "discord/presence_status.h"
#include "util/channel.h"
#include "util/time.h"

namespace corvyn::discord {

// The link's state, shared by the thread (which writes it) and the readers of its copies.
class StatusSlot {
public:
    PresenceStatus get() const {
        std::lock_guard lock(mutex_);
        return status_;
    }
    // Stores the status; false when it equals the one held. `on_change` runs under the lock.
    template <typename OnChange>
    bool replace(const PresenceStatus& status, OnChange&& on_change) {
        std::lock_guard lock(mutex_);
        if (status_ == status) return false;
        on_change();
        status_ = status;
        return true;
    }

private:
    mutable std::mutex mutex_;
    PresenceStatus status_;  // Disabled at start
};

using StatusCallback = std::function<void(const PresenceStatus&)>;

// How long one exchange with Discord may take before it counts as failed.
struct IpcLimits {
    std::chrono::milliseconds exchange{5000};  // the handshake, one SET_ACTIVITY
    std::chrono::milliseconds clear{1000};     // the clearing SET_ACTIVITY when disconnecting
};

struct DiscordThreadSetup {
    std::vector<std::filesystem::path> folders;  // where Discord's endpoints are looked for
    std::shared_ptr<StatusSlot> status = std::make_shared<StatusSlot>();
    StatusCallback on_status;
    std::shared_ptr<const util::Clock> clock;
    IpcLimits limits;
};

inline constexpr auto kFirstBackoff = std::chrono::seconds(5);
inline constexpr auto kMaxBackoff = std::chrono::seconds(60);
inline constexpr auto kRefreshAfter = std::chrono::seconds(60);
inline constexpr auto kIdleWait = std::chrono::seconds(3600);

// The thread's body; returns after `Stop` or when every sender is gone.
void run_discord_thread(util::Receiver<DiscordCommand> commands, DiscordThreadSetup setup);

// What the application state keeps while the thread exists.
struct DiscordHandle {
    util::Sender<DiscordCommand> sender;
    std::shared_ptr<StatusSlot> status;
    std::thread thread;
};

// The presence thread, once the setup step started it; where it looks for Discord's endpoints and
// how long an exchange with Discord may take.
struct DiscordSlot {
    std::mutex mutex;
    std::optional<DiscordHandle> handle;
    std::vector<std::filesystem::path> folders;
    IpcLimits limits;
};

// Starts "corvyn-discord"; the error text when the thread can't be created.
tl::expected<DiscordHandle, std::string> spawn_discord_thread(DiscordThreadSetup setup);
// Sends `Stop` (a thread already gone is no error) and waits for the thread to end.
void stop_discord_thread(DiscordHandle handle);

}  // namespace corvyn::discord
