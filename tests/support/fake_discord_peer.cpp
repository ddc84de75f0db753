/*
 * Runs a fake Discord IPC endpoint on a Unix socket. The constructor binds and listens, then
 * starts one thread running serve, which accepts connections one at a time and hands each to
 * serve_connection until that returns. serve_connection reads length-prefixed frames, records each
 * one and answers as the mode in options_ says. frames_, connections_ and closed_ are shared with
 * the test's thread under mutex_, and changed_ wakes the wait_for_ methods on every change. The
 * destructor raises stopping_, which the poll loops check every 50 ms, then joins the thread and
 * removes the socket file.
 */
#include "support/fake_discord_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "util/json.h"

namespace corvyn::testing {

namespace {

// Loops because send may write only part of the bytes. MSG_NOSIGNAL makes a peer that has hung up
// return an error instead of raising SIGPIPE. Returns false on an error or a zero-byte send.
bool send_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes, giving up when the peer closes or `stopping` is raised.
bool read_all(int fd, char* out, size_t size, const std::atomic<bool>& stopping) {
    size_t done = 0;
    while (done < size) {
        pollfd p{fd, POLLIN, 0};
        // Polling 50 ms at a time, rather than blocking in recv, lets stopping_ end a connection
        // whose peer stays open but silent.
        int ready = ::poll(&p, 1, 50);
        if (stopping) return false;
        if (ready <= 0) continue;
        ssize_t n = ::recv(fd, out + done, size - done, 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Assembles a little-endian 32-bit value byte by byte; the unsigned char cast stops bytes above
// 0x7f from sign-extending. Example: bytes 05 01 00 00 give 0x105, which is 261.
uint32_t le32(const char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

// Quotes text as a JSON string, escaping only the quote and the backslash: a"b becomes "a\"b".
std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Example: opcode 1 with a 2-byte payload starts 01 00 00 00 02 00 00 00.
std::string discord_frame_bytes(uint32_t opcode, const std::string& payload) {
    std::string out;
    for (uint32_t v : {opcode, static_cast<uint32_t>(payload.size())})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out + payload;
}

FakeDiscordPeer::FakeDiscordPeer(std::filesystem::path socket_path)
    : FakeDiscordPeer(std::move(socket_path), Options{}) {}

FakeDiscordPeer::FakeDiscordPeer(std::filesystem::path socket_path, Options options)
    : path_(std::move(socket_path)), options_(std::move(options)) {
    std::filesystem::create_directories(path_.parent_path());
    // Removing a leftover socket file first lets bind succeed when one is still at the path.
    std::filesystem::remove(path_);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path_.string();
    // sun_path must hold the path and its terminating NUL, so a path of sizeof sun_path bytes or
    // more is refused.
    if (listener_ < 0 || text.size() >= sizeof address.sun_path)
        throw std::runtime_error("fake Discord peer: no socket for " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0)
        throw std::runtime_error("fake Discord peer: can't listen at " + text + ": " + std::strerror(errno));
    thread_ = std::thread([this] { serve(); });
}

FakeDiscordPeer::~FakeDiscordPeer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

// number is the 1-based order of acceptance and is stamped on every frame. While one connection is
// served, a second client's connect waits in the listen backlog.
void FakeDiscordPeer::serve() {
    int number = 0;
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard lock(mutex_);
            number = ++connections_;
        }
        changed_.notify_all();
        serve_connection(fd, number);
        ::close(fd);
        {
            std::lock_guard lock(mutex_);
            // Counts every connection that serve_connection has left, including the one it drops
            // itself after sending a close frame.
            ++closed_;
        }
        changed_.notify_all();
    }
}

// Every frame is recorded before it is answered, so a test that sees a reply can also see the
// frame that caused it. A short read of either the header or the payload ends the connection.
void FakeDiscordPeer::serve_connection(int fd, int number) {
    for (;;) {
        char header[8];
        if (!read_all(fd, header, sizeof header, stopping_)) return;
        std::string payload(le32(header + 4), '\0');
        if (!read_all(fd, payload.data(), payload.size(), stopping_)) return;
        const uint32_t opcode = le32(header);
        record({opcode, payload, number});
        // Opcode 0 is the handshake. In CloseHandshake mode it gets an opcode 2 frame with
        // close_code and close_message, and the connection ends; otherwise it gets READY on opcode
        // 1.
        if (opcode == 0) {
            if (options_.mode == Mode::CloseHandshake) {
                send_all(fd, discord_frame_bytes(2, "{\"code\":" + std::to_string(options_.close_code) +
                                                        ",\"message\":" + json_text(options_.close_message) + "}"));
                return;
            }
            send_all(fd, discord_frame_bytes(1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY"})"));
            continue;
        }
        // A negative command_replies answers every command. Otherwise replies_ caps the answers
        // across all connections, because it is never reset. Example: with 2, the first two opcode
        // 1 frames get replies, and later ones are only recorded.
        const bool answering = options_.command_replies < 0 || replies_ < options_.command_replies;
        if (opcode == 1 && options_.mode == Mode::Ready && answering) {
            ++replies_;
            // A payload that doesn't parse, or that has no string nonce, still counts against
            // command_replies but gets no reply.
            auto parsed = json::parse(payload);
            const json::Value* nonce = parsed ? parsed->find("nonce") : nullptr;
            if (nonce && nonce->is_string())
                send_all(fd, discord_frame_bytes(1, R"({"cmd":"SET_ACTIVITY","data":{},"evt":null,"nonce":)" +
                                                        json_text(nonce->text) + "}"));
        }
    }
}

void FakeDiscordPeer::record(Frame frame) {
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
    }
    changed_.notify_all();
}

std::vector<FakeDiscordPeer::Frame> FakeDiscordPeer::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

int FakeDiscordPeer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

int FakeDiscordPeer::closed_connections() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// Returns at once if count frames are already in. Otherwise it waits for changed_ or the limit,
// and the predicate rules out spurious wakeups.
bool FakeDiscordPeer::wait_for_frames(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
}

bool FakeDiscordPeer::wait_for_closed(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closed_ >= count; });
}

}  // namespace corvyn::testing
