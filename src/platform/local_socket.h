#pragma once

// Connections to a service of the same user on this machine (Discord's local IPC endpoint): found
// by name, checked to belong to this user, read and written with a deadline so a peer that stops
// answering never holds the caller for long.

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "util/io_error.h"

namespace corvyn::platform {

using Deadline = std::chrono::steady_clock::time_point;

// A connected byte stream to a local peer. Writes never raise SIGPIPE: a peer that has gone gives
// an error. Closed when destroyed.
class LocalStream {
public:
    LocalStream() = default;
    explicit LocalStream(int fd) noexcept : fd_(fd) {}
    LocalStream(LocalStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    LocalStream& operator=(LocalStream&& other) noexcept;
    LocalStream(const LocalStream&) = delete;
    LocalStream& operator=(const LocalStream&) = delete;
    ~LocalStream() { close(); }

    bool is_open() const noexcept { return fd_ >= 0; }
    // Writes every byte, or fails (a passed deadline is the system's time-out error).
    tl::expected<void, util::IoError> write_all(std::span<const std::byte> bytes, Deadline deadline);
    // Fills the buffer, or fails; the peer's end of stream before that is an error too.
    tl::expected<void, util::IoError> read_exact(std::span<std::byte> buffer, Deadline deadline);
    void close() noexcept;

private:
    int fd_ = -1;
};

// Two streams connected to each other (for talking to oneself in tests).
tl::expected<std::pair<LocalStream, LocalStream>, util::IoError> local_stream_pair();

// What is known of a candidate endpoint before and after connecting.
struct EndpointFacts {
    bool is_socket = false;            // lstat: a socket, not a link or a file
    uint32_t owner = 0;                // lstat: the owning user
    std::optional<uint32_t> peer;      // the user on the other end once connected, if known
    uint32_t own = 0;                  // this process's effective user
};

// An endpoint is used only when it is a socket owned by this user and, once connected, its peer
// is this user too. Before connecting (no peer yet) only the first two are judged.
bool endpoint_trusted(const EndpointFacts& facts, bool connected);

// Connects to the Unix stream socket at `path` without waiting: refused when it isn't a socket of
// this user, when nobody accepts at once, or when its peer is another user.
tl::expected<LocalStream, util::IoError> connect_user_socket(const std::filesystem::path& path);

// The folders searched, in order, for Discord's endpoints "discord-ipc-0" … "discord-ipc-9": the
// first set of $XDG_RUNTIME_DIR, $TMPDIR, $TMP and $TEMP (else /tmp), then its subfolders of the
// Flatpak and Snap builds of Discord.
std::vector<std::filesystem::path> discord_ipc_folders(const EnvLookup& env);

}  // namespace corvyn::platform
