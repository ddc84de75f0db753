/*
 * Speaks the framed protocol of Discord's local socket: each frame is an 8-byte header of opcode
 * and payload length, both little-endian, followed by compact JSON. open_discord_connection takes
 * the first socket that opens and runs handshake on it, which sends the client id and requires a
 * READY event in reply. set_activity then sends one SET_ACTIVITY command and reads frames through
 * read_frame until the reply carrying its nonce arrives. read_frame answers pings itself and turns
 * a close frame into an error, so callers see only other frames, and every exchange is bounded by
 * the caller's deadline.
 */
#include "discord/ipc.h"

#include <uuid/uuid.h>

#include <array>

#include "platform/files.h"
#include "util/json_writer.h"

namespace corvyn::discord {

namespace {

void put_u32(std::string& out, uint32_t value) {
    // Low byte first: 300 (0x12C) is written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t get_u32(const std::byte* bytes) {
    uint32_t value = 0;
    // Reverses put_u32, reading the low byte first; the caller must supply at least four bytes.
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return value;
}

std::span<const std::byte> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

json::Value object(std::vector<std::pair<std::string, json::Value>> members) {
    return json::Value::make_object(std::move(members));
}

}  // namespace

std::string fmt_ipc_error(const IpcError& error) {
    switch (error.kind) {
        case IpcError::Kind::NotRunning: return "Discord isn't running";
        case IpcError::Kind::Closed:
            // Includes Discord's close code and message, so code 1000 with message "bye" reads "…
            // (1000: bye)".
            return "Discord closed the connection (" + std::to_string(error.code) + ": " + error.message + ")";
        case IpcError::Kind::Io: return error.message;
        case IpcError::Kind::Protocol: return "unexpected reply from Discord: " + error.message;
    }
    // Reached only for a kind outside the enumerators.
    return error.message;
}

std::string encode_frame(uint32_t opcode, const json::Value& payload) {
    json::Writer w;
    w.value(payload);
    const std::string text = w.take();
    std::string out;
    out.reserve(8 + text.size());
    put_u32(out, opcode);
    // The length counts bytes of the JSON text, not characters.
    put_u32(out, static_cast<uint32_t>(text.size()));
    out += text;
    return out;
}

tl::expected<void, IpcError> write_frame(DiscordConnection& connection, uint32_t opcode,
                                         const json::Value& payload, platform::Deadline deadline) {
    // The whole frame goes out in one write_all under the caller's deadline, and a write failure
    // becomes an Io error.
    auto written = connection.stream.write_all(as_bytes(encode_frame(opcode, payload)), deadline);
    if (!written) return tl::unexpected(IpcError::io(written.error()));
    return {};
}

tl::expected<Frame, IpcError> read_frame(DiscordConnection& connection, platform::Deadline deadline) {
    for (;;) {
        std::array<std::byte, 8> header{};
        if (auto read = connection.stream.read_exact(header, deadline); !read)
            return tl::unexpected(IpcError::io(read.error()));
        const uint32_t opcode = get_u32(header.data());
        const uint32_t length = get_u32(header.data() + 4);
        // Checked before the body is allocated, so no header can make it exceed 65536 bytes; a
        // longer frame ends the read with a Protocol error.
        if (length > kMaxFramePayload)
            return tl::unexpected(IpcError::protocol("frame of " + std::to_string(length) + " bytes"));
        std::string body(length, '\0');
        if (auto read = connection.stream.read_exact(
                std::span(reinterpret_cast<std::byte*>(body.data()), body.size()), deadline);
            !read)
            return tl::unexpected(IpcError::io(read.error()));
        auto payload = json::parse(body);
        if (!payload) return tl::unexpected(IpcError::protocol(payload.error().text()));
        // A ping is echoed with its own payload as a pong, and the loop reads the next frame under
        // the same deadline.
        if (opcode == kOpPing) {
            if (auto pong = write_frame(connection, kOpPong, *payload, deadline); !pong)
                return tl::unexpected(pong.error());
            continue;
        }
        if (opcode == kOpClose) {
            // A close ends the read as a Closed error carrying its code and message.
            auto [code, message] = parse_close_payload(*payload);
            return tl::unexpected(IpcError::closed(code, std::move(message)));
        }
        return Frame{opcode, std::move(*payload)};
    }
}

std::pair<int64_t, std::string> parse_close_payload(const json::Value& payload) {
    // Missing or mistyped fields fall back to code 0 and an empty message, so a malformed close
    // frame still yields an error.
    if (!payload.is_object()) return {0, ""};
    int64_t code = 0;
    if (const json::Value* value = payload.find("code"); value && value->kind == json::Kind::Integer)
        if (auto read = json::read_i64(*value)) code = *read;
    std::string message;
    if (const json::Value* value = payload.find("message"); value && value->is_string()) message = value->text;
    return {code, std::move(message)};
}

void close_discord_connection(DiscordConnection& connection) { connection.stream.close(); }

std::string new_nonce() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    // 36 characters of hyphenated UUID plus the terminating NUL.
    char text[37];
    uuid_unparse_lower(uuid, text);
    return text;
}

tl::expected<DiscordConnection, IpcError> handshake(platform::LocalStream stream,
                                                    const std::string& application_id,
                                                    platform::Deadline deadline) {
    DiscordConnection connection{std::move(stream)};
    // Every failure path goes through fail, so the stream is closed before the error is returned.
    auto fail = [&](IpcError error) {
        close_discord_connection(connection);
        return tl::unexpected(std::move(error));
    };
    // The handshake payload: the application id and protocol version 1.
    json::Value hello = object({{"client_id", json::Value::make_string(application_id)},
                                {"v", json::Value::make_int(1)}});
    if (auto written = write_frame(connection, kOpHandshake, hello, deadline); !written)
        return fail(written.error());
    auto reply = read_frame(connection, deadline);
    if (!reply) return fail(reply.error());
    const json::Value* evt = reply->payload.is_object() ? reply->payload.find("evt") : nullptr;
    // Any reply other than an object whose evt is the string READY fails the handshake, and the
    // error names the reply's opcode.
    if (!evt || !evt->is_string() || evt->text != "READY")
        return fail(IpcError::protocol("expected READY, got op " + std::to_string(reply->opcode)));
    return connection;
}

tl::expected<DiscordConnection, IpcError> open_discord_connection(
    const std::vector<std::filesystem::path>& folders, const std::string& application_id,
    std::chrono::milliseconds limit) {
    for (const auto& folder : folders) {
        // Tries the endpoints discord-ipc-0 to discord-ipc-9 in order within each folder.
        for (int n = 0; n <= 9; ++n) {
            auto stream = platform::connect_user_socket(folder / ("discord-ipc-" + std::to_string(n)));
            if (!stream) continue;
            // The first socket that opens decides the result: a failed handshake is returned as
            // is, without trying further endpoints, and the deadline starts only once the socket
            // is open.
            return handshake(std::move(*stream), application_id, std::chrono::steady_clock::now() + limit);
        }
    }
    // No endpoint opened in any folder, which includes an empty folder list.
    return tl::unexpected(IpcError::not_running());
}

tl::expected<void, IpcError> set_activity(DiscordConnection& connection,
                                          const std::optional<json::Value>& activity,
                                          platform::Deadline deadline) {
    const std::string nonce = new_nonce();
    // A missing activity is sent as JSON null, which clears it, along with this process's id.
    json::Value args = object({{"activity", activity ? *activity : json::Value::make_null()},
                               {"pid", json::Value::make_uint(platform::current_process_id())}});
    json::Value payload = object({{"args", std::move(args)},
                                  {"cmd", json::Value::make_string("SET_ACTIVITY")},
                                  {"nonce", json::Value::make_string(nonce)}});
    if (auto written = write_frame(connection, kOpFrame, payload, deadline); !written) return written;
    // Reads until a reply echoes this nonce, skipping frames that aren't objects or carry another
    // nonce; the single deadline bounds the whole wait.
    for (;;) {
        auto reply = read_frame(connection, deadline);
        if (!reply) return tl::unexpected(reply.error());
        if (!reply->payload.is_object()) continue;
        const json::Value* got = reply->payload.find("nonce");
        if (!got || !got->is_string() || got->text != nonce) continue;
        const json::Value* evt = reply->payload.find("evt");
        // An ERROR event with this nonce becomes a Protocol error, using data.message when it is a
        // string.
        if (evt && evt->is_string() && evt->text == "ERROR") {
            const json::Value* data = reply->payload.find("data");
            const json::Value* message = data && data->is_object() ? data->find("message") : nullptr;
            return tl::unexpected(
                IpcError::protocol(message && message->is_string() ? message->text : "unknown error"));
        }
        // Any other event with the matching nonce counts as success.
        return {};
    }
}

}  // namespace corvyn::discord
