/*
 * Lets one copy per user serve while later copies pass their arguments to it.
 * claim_single_instance tries an exclusive flock on <name>.lock; the winner binds <name>.sock and
 * gets an InstanceGuard whose thread accepts connections one at a time. A later copy connects to
 * that socket, checks that the listener runs as the same user, sends the JSON message, closes its
 * write side and waits for "ok". The guard reads until that half-close, parses, acknowledges and
 * only then calls the handler. Its destructor wakes and joins the thread, removes the socket and
 * releases the lock last.
 */
#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stop_token>

#include "platform/linux/fd.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn::platform {
namespace {


// Largest message the guard accepts from a second copy; read_all gives up once more than this has
// arrived.
constexpr size_t kMaxMessageBytes = 64 * 1024;
// How long a later copy keeps retrying while the lock holder may still be binding its socket; at
// 50 ms per try that is about 60 attempts.
constexpr auto kConnectPatience = std::chrono::seconds(3);
// With these, a stalled peer makes send or recv fail after two seconds instead of holding the
// guard's only thread.
constexpr int kIoTimeoutSeconds = 2;

std::string errno_text(std::string_view what, int err = errno) {
    return std::string(what) + ": " + std::strerror(err);
}


// Refuses a path whose text and terminating NUL don't fit in sun_path; the memset leaves every
// unused byte zero.
bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// The user on the other end of a connected Unix socket.
std::optional<uid_t> peer_uid(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
    return cred.uid;
}

// Failures of setsockopt are ignored, leaving that direction without a time limit.
void set_io_timeouts(int fd) {
    timeval tv{kIoTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a peer that has closed into an EPIPE failure instead of a SIGPIPE
        // that would end the process; a send timeout also returns false, since its error is not
        // EINTR.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads until the peer closes its side; nothing when it sends too much or times out.
std::optional<std::string> read_all(int fd, size_t limit) {
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<size_t>(n));
        // The check follows the append, so up to one buffer past the limit is held before giving
        // up: with limit 16, "ok" comes back whole and a 17-byte reply returns nothing.
        if (out.size() > limit) return std::nullopt;
    }
}

// With follow, stat judges the target of a symbolic link; otherwise lstat judges the link itself.
// The folder must be this user's and have no group or other permission bits.
bool private_dir_of_user(const std::filesystem::path& dir, bool follow) {
    struct stat st{};
    int rc = follow ? ::stat(dir.c_str(), &st) : ::lstat(dir.c_str(), &st);
    return rc == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

enum class Connect { Connected, Nobody, Failed };

Connect connect_to(const std::filesystem::path& socket_path, Fd& out, std::string& error) {
    sockaddr_un address{};
    if (!fill_address(socket_path, address)) {
        error = "the socket path is too long";
        return Connect::Failed;
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        error = errno_text("socket");
        return Connect::Failed;
    }
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // ENOENT means no socket file yet and ECONNREFUSED a file with no listener; both let the
        // caller try again.
        if (errno == ENOENT || errno == ECONNREFUSED) return Connect::Nobody;
        error = errno_text("connect");
        return Connect::Failed;
    }
    out = std::move(fd);
    return Connect::Connected;
}

// Refuses a listener running as another user before sending anything. Shutting down the write side
// is the end-of-message mark that the guard's read_all waits for.
tl::expected<void, std::string> hand_over(int fd, const InstanceMessage& message) {
    auto uid = peer_uid(fd);
    if (!uid || *uid != ::geteuid())
        return tl::unexpected(std::string("the running copy's socket belongs to another user"));
    set_io_timeouts(fd);
    if (!write_all(fd, serialize_instance_message(message)))
        return tl::unexpected(errno_text("sending to the running copy"));
    ::shutdown(fd, SHUT_WR);
    auto ack = read_all(fd, 16);
    if (!ack || *ack != "ok")
        return tl::unexpected(std::string("the running copy didn't confirm"));
    return {};
}

tl::expected<std::unique_ptr<InstanceGuard>, std::string> become_first(
    Fd lock, const std::filesystem::path& socket_path, InstanceGuard::Handler handler,
    InstanceGuard::Warn warn) {
    sockaddr_un address{};
    if (!fill_address(socket_path, address))
        return tl::unexpected(std::string("the socket path is too long"));
    // A socket left by a copy that ended without cleaning up; the lock says nobody serves it.
    ::unlink(socket_path.c_str());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return tl::unexpected(errno_text("socket"));
    // bind fails on an existing file, which is why the stale socket is unlinked first.
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return tl::unexpected(errno_text("bind"));
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(listener.get(), 8) != 0) return tl::unexpected(errno_text("listen"));
    return std::make_unique<InstanceGuard>(std::move(lock), std::move(listener), socket_path,
                                           std::move(handler), std::move(warn));
}

}  // namespace

// Produces an object such as {"args":["a","b"],"cwd":"/home"}, which parse_instance_message reads
// back.
std::string serialize_instance_message(const InstanceMessage& message) {
    json::Writer w;
    w.begin_object();
    w.key("args").begin_array();
    for (const auto& a : message.args) w.string(a);
    w.end_array();
    w.key("cwd").string(message.cwd);
    w.end_object();
    return w.take();
}

// A JSON syntax error, a non-array args, or a non-string item or cwd becomes the error text.
tl::expected<InstanceMessage, std::string> parse_instance_message(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return tl::unexpected(parsed.error().text());
    InstanceMessage message;
    const json::Field fields[] = {
        {"args",
         [&](const json::Value& v) -> tl::expected<void, json::Error> {
             if (!v.is_array()) return tl::unexpected(json::invalid_type(v, "a sequence"));
             for (const auto& item : v.items) {
                 auto s = json::read_string(item);
                 if (!s) return tl::unexpected(s.error());
                 message.args.push_back(*s);
             }
             return {};
         },
         true},
        {"cwd",
         [&](const json::Value& v) -> tl::expected<void, json::Error> {
             auto s = json::read_string(v);
             if (!s) return tl::unexpected(s.error());
             message.cwd = *s;
             return {};
         },
         true},
    };
    if (auto r = json::read_record(*parsed, "InstanceMessage", fields); !r)
        return tl::unexpected(r.error().text());
    return message;
}

// Example: with XDG_RUNTIME_DIR unset and effective uid 1000, the folder is /tmp/corvyn-1000.
tl::expected<std::filesystem::path, std::string> instance_dir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        std::filesystem::path dir(runtime);
        if (dir.is_absolute() && private_dir_of_user(dir, true)) return dir;
    }
    const uid_t uid = ::geteuid();
    std::filesystem::path dir = "/tmp/corvyn-" + std::to_string(uid);
    // EEXIST is accepted because the folder may remain from an earlier run; the checks below judge
    // it instead.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return tl::unexpected(errno_text("creating " + dir.string()));
    struct stat st{};
    // lstat, so a symbolic link at this name is refused as not a folder rather than followed.
    if (::lstat(dir.c_str(), &st) != 0) return tl::unexpected(errno_text("checking " + dir.string()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid)
        return tl::unexpected(dir.string() + " is not a folder of this user");
    // A folder of this user with group or other bits set is tightened to 0700 rather than refused.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return tl::unexpected(errno_text("making " + dir.string() + " private"));
    return dir;
}

InstanceGuard::InstanceGuard(Fd lock, Fd listener, std::filesystem::path socket_path,
                             Handler handler, Warn warn)
    : lock_(std::move(lock)), listener_(std::move(listener)), socket_path_(std::move(socket_path)),
      handler_(std::move(handler)), warn_(std::move(warn)) {
    int pipe_fds[2];
    // If the pipe can't be made, both ends stay invalid and serve falls back to a 200 ms poll.
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_read_.reset(pipe_fds[0]);
        wake_write_.reset(pipe_fds[1]);
    }
    thread_ = std::jthread([this](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "corvyn-instance");
        serve(stop);
    });
}

InstanceGuard::~InstanceGuard() {
    // request_stop runs serve's stop callback, which writes to the wake pipe so the blocking poll
    // returns.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    ::unlink(socket_path_.c_str());
    listener_.reset();
    wake_read_.reset();
    wake_write_.reset();
    lock_.reset();  // releases the lock last, once nobody is served any more
}

void InstanceGuard::serve(std::stop_token stop) {
    // If stop was already requested, the callback runs at once, so the first poll doesn't block.
    std::stop_callback wake(stop, [this] {
        if (wake_write_.valid()) {
            char byte = 1;
            [[maybe_unused]] auto n = ::write(wake_write_.get(), &byte, 1);
        }
    });
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
        // Without the wake pipe the poll wakes up now and then to look at the stop token.
        int ready = ::poll(fds, wake_read_.valid() ? 2 : 1, wake_read_.valid() ? -1 : 200);
        if (ready < 0) {
            if (errno == EINTR) continue;
            warn(std::string("The single-instance socket stopped: ") + std::strerror(errno));
            return;
        }
        if (stop.stop_requested()) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Clients are served one after another on this thread; the I/O timeouts bound how long
        // each can hold it.
        serve_one(fd);
    }
}

void InstanceGuard::warn(std::string_view text) const {
    if (warn_) warn_(text);
}

void InstanceGuard::serve_one(int raw_fd) {
    Fd fd(raw_fd);
    auto uid = peer_uid(fd.get());
    if (!uid || *uid != ::geteuid()) {
        warn("Refused a second-start message from another user");
        return;
    }
    set_io_timeouts(fd.get());
    auto text = read_all(fd.get(), kMaxMessageBytes);
    // A timeout or an oversized message gets no reply, so the sender reports that the running copy
    // didn't confirm.
    if (!text) return;
    auto message = parse_instance_message(*text);
    if (!message) {
        warn("Ignored an unreadable second-start message: " + message.error());
        return;
    }
    // The ack goes out before the handler runs, so the second copy can end without waiting for the
    // handler.
    write_all(fd.get(), "ok");
    try {
        if (handler_) handler_(std::move(*message));
    } catch (const std::exception& e) {
        warn(std::string("The second-start handler failed: ") + e.what());
    } catch (...) {
        warn("The second-start handler failed");
    }
}

tl::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& dir,
                                                               std::string_view name,
                                                               const InstanceMessage& message,
                                                               InstanceGuard::Handler handler,
                                                               InstanceGuard::Warn warn) {
    const auto lock_path = dir / (std::string(name) + ".lock");
    const auto socket_path = dir / (std::string(name) + ".sock");
    // O_NOFOLLOW refuses a symbolic link as the lock file. The file is never removed: the flock on
    // it marks the first copy, not the file's existence.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) return tl::unexpected(errno_text("opening " + lock_path.string()));

    const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    for (;;) {
        // The lock is released when its descriptor closes, even when a copy ends abruptly, so the
        // next claimer can win.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto guard = become_first(std::move(lock), socket_path, std::move(handler), std::move(warn));
            if (!guard) return tl::unexpected(guard.error());
            return InstanceClaim{std::move(*guard)};
        }
        // EINTR is treated like a taken lock, and the loop tries again.
        if (errno != EWOULDBLOCK && errno != EINTR) return tl::unexpected(errno_text("flock"));

        // Another copy holds the lock; it may still be setting up its socket.
        Fd connection;
        std::string error;
        switch (connect_to(socket_path, connection, error)) {
            case Connect::Connected: {
                auto sent = hand_over(connection.get(), message);
                if (!sent) return tl::unexpected(sent.error());
                return InstanceClaim{HandedOver{}};
            }
            case Connect::Failed:
                return tl::unexpected(error);
            case Connect::Nobody:
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return tl::unexpected(std::string("another copy holds the lock but doesn't answer"));
        // Each retry tries the lock first, so a holder that has gone away lets this copy become
        // first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace corvyn::platform
