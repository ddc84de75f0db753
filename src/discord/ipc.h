#pragma once

// The client side of the Discord desktop client's local IPC: finds its endpoint, performs the
// handshake with Corvyn's application id, sends SET_ACTIVITY and reads the replies, answering
// pings and recognising a close. Used by the presence thread alone; it logs nothing and retries
// nothing.

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/local_socket.h"
#include "util/io_error.h"
#include "util/json.h"

namespace corvyn::discord {

inline constexpr uint32_t kOpHandshake = 0;
inline constexpr uint32_t kOpFrame = 1;
inline constexpr uint32_t kOpClose = 2;
inline constexpr uint32_t kOpPing = 3;
inline constexpr uint32_t kOpPong = 4;
// The largest payload accepted from Discord.
inline constexpr uint32_t kMaxFramePayload = 65536;

struct IpcError {
    enum class Kind { NotRunning, Closed, Io, Protocol };
    Kind kind = Kind::NotRunning;
    int64_t code = 0;     // Closed
    std::string message;  // Closed: Discord's message; Io: the error's text; Protocol: the detail

    static IpcError not_running() { return {}; }
    static IpcError closed(int64_t code, std::string message) {
        return {Kind::Closed, code, std::move(message)};
    }
    static IpcError io(const util::IoError& error) { return {Kind::Io, 0, error.text}; }
    static IpcError protocol(std::string text) { return {Kind::Protocol, 0, std::move(text)}; }
};

std::string fmt_ipc_error(const IpcError& error);

// One open connection after a successful handshake.
struct DiscordConnection {
    platform::LocalStream stream;
};

struct Frame {
    uint32_t opcode = 0;
    json::Value payload;
};

// The bytes of one frame: opcode and length (little-endian), then the compact JSON text.
std::string encode_frame(uint32_t opcode, const json::Value& payload);

// Tries "discord-ipc-0" … "discord-ipc-9" in each folder in turn, once each and without waiting;
// the first that opens is used for the handshake, which must end by `limit`.
tl::expected<DiscordConnection, IpcError> open_discord_connection(
    const std::vector<std::filesystem::path>& folders, const std::string& application_id,
    std::chrono::milliseconds limit);
// The handshake on a stream already open; the stream is closed on failure.
tl::expected<DiscordConnection, IpcError> handshake(platform::LocalStream stream,
                                                    const std::string& application_id,
                                                    platform::Deadline deadline);

// One SET_ACTIVITY exchange; no activity clears it (sent as null).
tl::expected<void, IpcError> set_activity(DiscordConnection& connection,
                                          const std::optional<json::Value>& activity,
                                          platform::Deadline deadline);
tl::expected<void, IpcError> write_frame(DiscordConnection& connection, uint32_t opcode,
                                         const json::Value& payload, platform::Deadline deadline);
// The next frame that is neither a ping (answered here) nor a close (an error).
tl::expected<Frame, IpcError> read_frame(DiscordConnection& connection, platform::Deadline deadline);
// The code and message of a close frame's payload.
std::pair<int64_t, std::string> parse_close_payload(const json::Value& payload);
void close_discord_connection(DiscordConnection& connection);

// A random version 4 UUID, hyphenated, lower case.
std::string new_nonce();

}  // namespace corvyn::discord
