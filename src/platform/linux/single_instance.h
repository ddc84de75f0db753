#pragma once

// One running copy per user: the first copy holds a lock file and listens on a Unix socket
// beside it; a later copy finds the lock taken, hands its arguments and working folder to the
// first copy over the socket and ends. Both ends check that the other is the same user.

#include <tl/expected.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/linux/fd.h"

namespace corvyn::platform {

struct InstanceMessage {
    std::vector<std::string> args;
    std::string cwd;
    bool operator==(const InstanceMessage&) const = default;
};

std::string serialize_instance_message(const InstanceMessage& message);
tl::expected<InstanceMessage, std::string> parse_instance_message(std::string_view text);

// A private folder for the lock and the socket: $XDG_RUNTIME_DIR when it is set, absolute, owned
// by this user and closed to others; otherwise /tmp/corvyn-<uid>, made private to this user.
tl::expected<std::filesystem::path, std::string> instance_dir();

// The first copy's side: listens until destroyed. Messages from peers of the same user go to the
// handler on the thread "corvyn-instance"; anything else is closed unread.
class InstanceGuard {
public:
    using Handler = std::function<void(InstanceMessage)>;
    // What went wrong while serving, for the caller's log (the platform layer logs nothing).
    using Warn = std::function<void(std::string_view)>;
    InstanceGuard(Fd lock, Fd listener, std::filesystem::path socket_path, Handler handler,
                  Warn warn = {});
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

private:
    void serve(std::stop_token stop);
    void serve_one(int fd);
    void warn(std::string_view text) const;

    Fd lock_;
    Fd listener_;
    Fd wake_read_;
    Fd wake_write_;
    std::filesystem::path socket_path_;
    Handler handler_;
    Warn warn_;
    std::jthread thread_;
};

// Another copy runs and has received the message.
struct HandedOver {};

using InstanceClaim = std::variant<std::unique_ptr<InstanceGuard>, HandedOver>;

// Becomes the first copy named `name` in `dir`, or hands `message` to the copy that already is.
// An error means neither could be done (the caller starts without the guard).
tl::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& dir,
                                                               std::string_view name,
                                                               const InstanceMessage& message,
                                                               InstanceGuard::Handler handler,
                                                               InstanceGuard::Warn warn = {});

}  // namespace corvyn::platform
