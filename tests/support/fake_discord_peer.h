#pragma once

// A stand-in for the Discord desktop client: listens on a Unix socket, records every frame it
// receives, answers the handshake and SET_ACTIVITY as Discord does, or misbehaves as told.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvyn::testing {

class FakeDiscordPeer {
public:
    enum class Mode {
        Ready,             // READY to the handshake, a reply with the nonce to every command
        CloseHandshake,    // a close frame {"code", "message"} to the handshake
        SilentAfterReady,  // READY, then never another word
    };
    struct Options {
        Mode mode = Mode::Ready;
        int64_t close_code = 7;
        std::string close_message = "bye";
        // In Ready mode: how many commands are answered before the peer falls silent (-1: all).
        int command_replies = -1;
    };
    struct Frame {
        uint32_t opcode = 0;
        std::string payload;  // as received
        int connection = 0;   // 1 for the first accepted connection, and so on
    };

    // Listens at `socket_path` (its folder is created).
    explicit FakeDiscordPeer(std::filesystem::path socket_path);
    FakeDiscordPeer(std::filesystem::path socket_path, Options options);
    ~FakeDiscordPeer();
    FakeDiscordPeer(const FakeDiscordPeer&) = delete;
    FakeDiscordPeer& operator=(const FakeDiscordPeer&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::vector<Frame> frames() const;
    // How many connections were accepted, and how many of them the other side has closed.
    int connections() const;
    int closed_connections() const;
    // Wait (real time) until the condition holds; false when it didn't within the limit.
    bool wait_for_frames(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    bool wait_for_closed(int count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    void serve();
    void serve_connection(int fd, int number);
    void record(Frame frame);

    std::filesystem::path path_;
    Options options_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Frame> frames_;
    int connections_ = 0;
    int closed_ = 0;
    int replies_ = 0;
    std::thread thread_;
};

// The frame bytes Discord sends: opcode and length little-endian, then the payload.
std::string discord_frame_bytes(uint32_t opcode, const std::string& payload);

}  // namespace corvyn::testing
