/*
 * Connects to Unix stream sockets that belong to the current user and moves bytes over them within
 * a deadline. Descriptors are nonblocking: write_all and read_exact loop on send/recv, and on
 * EAGAIN they wait in wait_ready's poll until the descriptor is ready or the deadline passes, so
 * partial transfers just continue. connect_user_socket checks the socket file's type and owner
 * before connecting and the peer's user id after, both through endpoint_trusted. LocalStream owns
 * one descriptor and closes it on close or move-assignment.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/fd.h"
#include "platform/os_error.h"

namespace corvyn::platform {

namespace {

// Waits until the descriptor is ready for `events` or the deadline passes.
tl::expected<void, util::IoError> wait_ready(int fd, short events, Deadline deadline) {
    for (;;) {
        // Rounds the time left up, so 0.3 ms left polls for 1 ms instead of spinning on 0. It is
        // recomputed from the deadline on each pass, so EINTR never stretches the total wait.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return tl::unexpected(io_error_from_errno(ETIMEDOUT));
        pollfd p{fd, events, 0};
        // The cap keeps the millisecond count within int for far deadlines. A timed-out poll (n ==
        // 0) loops, and the next pass reports ETIMEDOUT once the deadline is past.
        int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
        if (n > 0) return {};
        if (n < 0 && errno != EINTR) return tl::unexpected(io_error_from_errno(errno));
    }
}

// SO_PEERCRED gives the peer's credentials from when it connected; when unreadable the result is
// absent, which endpoint_trusted treats as untrusted.
std::optional<uint32_t> peer_uid(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
    return cred.uid;
}

util::IoError untrusted(const std::filesystem::path& path) {
    return util::io_error_other(path.string() + " isn't a socket of this user", util::IoKind::PermissionDenied);
}

}  // namespace

LocalStream& LocalStream::operator=(LocalStream&& other) noexcept {
    if (this != &other) {
        // Closes this stream's own descriptor before taking the other's, and leaves the source at
        // -1 so closing it later does nothing.
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void LocalStream::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

tl::expected<void, util::IoError> LocalStream::write_all(std::span<const std::byte> bytes, Deadline deadline) {
    if (fd_ < 0) return tl::unexpected(io_error_from_errno(EBADF));
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal;
        // MSG_DONTWAIT keeps each call nonblocking whatever the descriptor's flags.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytes = bytes.subspan(static_cast<size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(io_error_from_errno(errno));
        if (auto ready = wait_ready(fd_, POLLOUT, deadline); !ready) return ready;
    }
    return {};
}

tl::expected<void, util::IoError> LocalStream::read_exact(std::span<std::byte> buffer, Deadline deadline) {
    if (fd_ < 0) return tl::unexpected(io_error_from_errno(EBADF));
    while (!buffer.empty()) {
        ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
            buffer = buffer.subspan(static_cast<size_t>(n));
            continue;
        }
        // recv returning 0 means the peer closed before the buffer was full; bytes already
        // received stay in the buffer, but the call fails with UnexpectedEof.
        if (n == 0) return tl::unexpected(util::io_error_other("failed to fill whole buffer", util::IoKind::UnexpectedEof));
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(io_error_from_errno(errno));
        if (auto ready = wait_ready(fd_, POLLIN, deadline); !ready) return ready;
    }
    return {};
}

tl::expected<std::pair<LocalStream, LocalStream>, util::IoError> local_stream_pair() {
    int fds[2];
    // Both ends are nonblocking and close-on-exec, like the socket made by connect_user_socket.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return tl::unexpected(io_error_from_errno(errno));
    return std::pair<LocalStream, LocalStream>{LocalStream(fds[0]), LocalStream(fds[1])};
}

// Unconnected, the path only has to be a socket owned by our effective user. Connected, the peer's
// uid must also be known and equal ours, so a listener run by another user is refused even behind
// a correctly owned file.
bool endpoint_trusted(const EndpointFacts& facts, bool connected) {
    if (!facts.is_socket || facts.owner != facts.own) return false;
    if (!connected) return true;
    return facts.peer && *facts.peer == facts.own;
}

tl::expected<LocalStream, util::IoError> connect_user_socket(const std::filesystem::path& path) {
    const std::string text = path.string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, so the path must be shorter than the array (108
    // bytes on Linux).
    if (text.size() >= sizeof address.sun_path) return tl::unexpected(io_error_from_errno(ENAMETOOLONG));
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

    struct stat info {};
    // lstat judges a symlink as itself, so a link fails the socket check instead of being
    // followed.
    if (::lstat(text.c_str(), &info) != 0) return tl::unexpected(io_error_from_errno(errno));
    EndpointFacts facts;
    facts.is_socket = S_ISSOCK(info.st_mode);
    facts.owner = info.st_uid;
    facts.own = ::geteuid();
    if (!endpoint_trusted(facts, false)) return tl::unexpected(untrusted(path));

    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return tl::unexpected(io_error_from_errno(errno));
    // A Unix socket either accepts at once or, with a full backlog, answers EAGAIN: never waited on.
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return tl::unexpected(io_error_from_errno(errno));
    facts.peer = peer_uid(fd.get());
    if (!endpoint_trusted(facts, true)) return tl::unexpected(untrusted(path));
    return LocalStream(fd.release());
}

std::vector<std::filesystem::path> discord_ipc_folders(const EnvLookup& env) {
    std::filesystem::path base = "/tmp";
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        // The first nonempty variable in this order picks the base; with none set, /tmp is used.
        if (auto value = env(name); value && !value->empty()) {
            base = *value;
            break;
        }
    }
    // The base itself comes first, then two fixed subfolders under it.
    return {base, base / "app" / "com.discordapp.Discord", base / "snap.discord"};
}

}  // namespace corvyn::platform
