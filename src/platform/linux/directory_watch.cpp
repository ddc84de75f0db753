/*
 * Implements watch_directory on Linux with inotify. A background jthread polls the inotify
 * descriptor and an eventfd used only to wake it, then decodes each record into a Create, Modify,
 * Remove or Other event for the callback. A moved-from record waits in a pending list until a
 * moved-to record with the same cookie turns the pair into one Modify, or a poll timeout turns it
 * into a Remove. The watcher and the thread share one WatchState through shared_ptr, so the state
 * lives until both are done with it.
 */
#include "platform/directory_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/os_error.h"
#include "util/io_error.h"

namespace corvyn::platform {

namespace {

// A rename inside the folder arrives as two records joined by a cookie; a moved-from record
// whose partner hasn't come within this time was a move out of the folder.
constexpr int kMovePairWaitMs = 20;

// Everything the background thread uses. It outlives the watcher object when the watcher is
// destroyed from inside its own callback.
struct WatchState {
    std::filesystem::path folder;
    WatchCallback callback;
    int inotify_fd = -1;
    int wake_fd = -1;

    ~WatchState() {
        if (inotify_fd >= 0) ::close(inotify_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void deliver(const WatchNotification& notification) const {
        try {
            callback(notification);
        } catch (...) {
            // A callback that throws must not end the watcher's thread or the process.
        }
    }

    void deliver_event(WatchEventKind kind, std::vector<std::filesystem::path> paths) const {
        deliver(WatchEvent{kind, std::move(paths)});
    }
};

struct PendingMove {
    uint32_t cookie;
    std::filesystem::path path;
};

void run(const std::shared_ptr<WatchState>& state, std::stop_token stop) {
    pthread_setname_np(pthread_self(), "corvyn-dirwatch");
    std::vector<PendingMove> pending;
    alignas(inotify_event) char buffer[16384];

    auto flush_pending = [&] {
        for (auto& move : pending) state->deliver_event(WatchEventKind::Remove, {move.path});
        pending.clear();
    };

    while (!stop.stop_requested()) {
        pollfd fds[2] = {{state->inotify_fd, POLLIN, 0}, {state->wake_fd, POLLIN, 0}};
        // With no pending moves the poll waits without limit; with pending moves it times out
        // after kMovePairWaitMs, so unpaired moves still get reported.
        int ready = ::poll(fds, 2, pending.empty() ? -1 : kMovePairWaitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            state->deliver(WatchError{io_error_from_errno(errno).text});
            return;
        }
        // A byte on wake_fd means the watcher is being destroyed; the thread returns without
        // reading further records.
        if (stop.stop_requested() || (fds[1].revents & POLLIN)) return;
        // A timeout means no partner came within the wait, so each pending move left the folder
        // and is reported as a Remove. Moves stay pending as long as new records keep arriving
        // within each wait.
        if (ready == 0) {
            flush_pending();
            continue;
        }
        if ((fds[0].revents & POLLIN) == 0) continue;

        ssize_t length = ::read(state->inotify_fd, buffer, sizeof buffer);
        if (length < 0) {
            // The descriptor is non-blocking, so EAGAIN only means nothing is left to read, and
            // the loop polls again.
            if (errno == EINTR || errno == EAGAIN) continue;
            state->deliver(WatchError{io_error_from_errno(errno).text});
            return;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            // A watcher dropped by its own callback reports nothing more.
            if (stop.stop_requested()) return;
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Each record is the fixed header followed by len bytes of name; a record cut off by
            // the end of the data read is not decoded.
            if (at > length) break;

            std::filesystem::path path = state->folder;
            // The name is padded with NULs up to len, so strnlen finds its real length.
            if (event->len > 0) path /= std::string(event->name, ::strnlen(event->name, event->len));

            uint32_t mask = event->mask;
            // Overflow is checked first because records were lost. The pending moves can no longer
            // be paired, so they are reported as Removes before the error.
            if (mask & IN_Q_OVERFLOW) {
                flush_pending();
                state->deliver(WatchError{"too many changes at once; some were lost"});
            } else if (mask & IN_MOVED_FROM) {
                pending.push_back({event->cookie, std::move(path)});
            } else if (mask & IN_MOVED_TO) {
                auto partner = std::find_if(pending.begin(), pending.end(), [&](const PendingMove& m) {
                    return m.cookie == event->cookie;
                });
                if (partner != pending.end()) {
                    auto old_path = std::move(partner->path);
                    pending.erase(partner);
                    state->deliver_event(WatchEventKind::Modify, {std::move(old_path), std::move(path)});
                } else {
                    // A moved-to record with no pending partner came from outside the folder, so
                    // it counts as a creation.
                    state->deliver_event(WatchEventKind::Create, {std::move(path)});
                }
            } else if (mask & IN_CREATE) {
                state->deliver_event(WatchEventKind::Create, {std::move(path)});
            } else if (mask & (IN_DELETE | IN_DELETE_SELF)) {
                state->deliver_event(WatchEventKind::Remove, {std::move(path)});
            } else if (mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
                state->deliver_event(WatchEventKind::Modify, {std::move(path)});
            } else if (mask & IN_MOVE_SELF) {
                state->deliver_event(WatchEventKind::Other, {std::move(path)});
            }
            // IN_IGNORED: the watch ended with its folder; the thread idles until stopped.
        }
    }
}

class InotifyWatcher final : public DirectoryWatcher {
public:
    explicit InotifyWatcher(std::shared_ptr<WatchState> state) : state_(std::move(state)) {
        thread_ = std::jthread([state = state_](std::stop_token stop) {
            try {
                run(state, stop);
            } catch (...) {
            }
        });
    }

    ~InotifyWatcher() override {
        thread_.request_stop();
        uint64_t one = 1;
        // Requesting the stop alone would not end a poll that waits without a timeout; the eventfd
        // write wakes it. Unless detached below, the jthread member joins the thread when it is
        // destroyed.
        [[maybe_unused]] ssize_t n = ::write(state_->wake_fd, &one, sizeof one);
        // Destroyed from inside the callback: the thread ends by itself and frees the state.
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    }

private:
    std::shared_ptr<WatchState> state_;
    std::jthread thread_;
};

}  // namespace

tl::expected<std::unique_ptr<DirectoryWatcher>, std::string> watch_directory(
    const std::filesystem::path& folder, WatchCallback callback) {
    // Each early return below drops the only reference to the state, whose destructor closes any
    // descriptor already opened.
    auto state = std::make_shared<WatchState>();
    state->folder = folder;
    state->callback = std::move(callback);
    state->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->inotify_fd < 0) return tl::unexpected(io_error_from_errno(errno).text);
    state->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->wake_fd < 0) return tl::unexpected(io_error_from_errno(errno).text);
    uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                    IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(state->inotify_fd, folder.c_str(), mask) < 0)
        return tl::unexpected(io_error_from_errno(errno).text);
    // Starting the thread can throw std::system_error; it becomes the returned error text instead
    // of escaping.
    try {
        return std::make_unique<InotifyWatcher>(std::move(state));
    } catch (const std::system_error& e) {
        return tl::unexpected(std::string(e.what()));
    }
}

}  // namespace corvyn::platform
