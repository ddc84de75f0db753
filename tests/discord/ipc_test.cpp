/*
 * Tests the framed IPC layer to Discord over an in-process stream pair, where the test plays the
 * peer through Pair. write_frame and read_frame carry an 8-byte header, opcode then payload length
 * as little-endian 32-bit numbers, followed by compact JSON. handshake, set_activity and
 * open_discord_connection build on them. set_activity blocks until a reply carrying its nonce, so
 * those tests run it with std::async while the test thread reads and answers frames. Deadlines
 * from soon() only guard against hangs, except in the test that checks the deadline itself.
 */
#include "discord/ipc.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/os_error.h"
#include "support/fake_discord_peer.h"
#include "support/temp_dir.h"
#include "util/json_writer.h"

namespace corvyn::discord {
namespace {

using testing::discord_frame_bytes;
using testing::FakeDiscordPeer;
using namespace std::chrono_literals;

// A deadline that only guards against a hang.
platform::Deadline soon(std::chrono::milliseconds limit = 30s) { return std::chrono::steady_clock::now() + limit; }

// A connection whose other end the test speaks for.
struct Pair {
    // The side under test; only its stream is set here.
    DiscordConnection ours;
    // The test's end: bytes written here are what the code under test reads.
    platform::LocalStream theirs;

    Pair() {
        auto pair = platform::local_stream_pair();
        EXPECT_TRUE(pair);
        // The first end goes to the connection under test, the second to the test.
        ours.stream = std::move(pair->first);
        theirs = std::move(pair->second);
    }
    void send(const std::string& bytes) {
        // ASSERT ends this helper at once when the write fails or misses its deadline.
        ASSERT_TRUE(theirs.write_all({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()}, soon()));
    }
    // Frames the payload with the same header layout that receive decodes.
    void send(uint32_t opcode, const std::string& payload) { send(discord_frame_bytes(opcode, payload)); }
    // One frame as the other end receives it: opcode and payload text.
    std::pair<uint32_t, std::string> receive() {
        std::byte header[8];
        EXPECT_TRUE(theirs.read_exact(header, soon()));
        uint32_t op = 0, length = 0;
        // Byte i adds its value shifted by 8*i bits, so bytes 01 00 00 00 give 1; the first four
        // bytes are the opcode, the next four the length.
        for (int i = 0; i < 4; ++i) {
            op |= static_cast<uint32_t>(header[i]) << (8 * i);
            length |= static_cast<uint32_t>(header[4 + i]) << (8 * i);
        }
        // Sized from the header so read_exact fills exactly one payload.
        std::string payload(length, '\0');
        EXPECT_TRUE(theirs.read_exact({reinterpret_cast<std::byte*>(payload.data()), length}, soon()));
        return {op, payload};
    }
    // True when the other end sees the stream end.
    bool sees_end() {
        std::byte b[1];
        auto read = theirs.read_exact(b, soon());
        // Only an end-of-stream error counts; a timeout or any other failure returns false.
        return !read && read.error().kind == util::IoKind::UnexpectedEof;
    }
};

json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    // Returns an empty Value after recording the failure, so the test goes on and fails on its own
    // checks.
    return value ? *value : json::Value{};
}

std::string nonce_of(const std::string& payload) {
    const json::Value value = parsed(payload);
    const json::Value* nonce = value.find("nonce");
    // Empty when the payload has no string nonce.
    return nonce && nonce->is_string() ? nonce->text : "";
}

TEST(DiscordIpc, WritesTheHeaderLittleEndianThenTheCompactPayload) {
    Pair p;
    // The input has spaces and "b" before "a"; the output must drop the spaces but keep that
    // order.
    ASSERT_TRUE(write_frame(p.ours, 1, parsed(R"({ "b" : [1, 2], "a": "x" })"), soon()));
    const std::string body = R"({"b":[1,2],"a":"x"})";
    std::string expected("\x01\x00\x00\x00", 4);
    // The body is 19 bytes, so the length fits the low byte and the three higher bytes are zero.
    expected += static_cast<char>(body.size());
    expected += std::string("\x00\x00\x00", 3);
    expected += body;
    std::string got(expected.size(), '\0');
    ASSERT_TRUE(p.theirs.read_exact({reinterpret_cast<std::byte*>(got.data()), got.size()}, soon()));
    EXPECT_EQ(got, expected);
}

// 65536 is the largest payload read_frame accepts; one byte more is a Protocol error that names
// the size.
TEST(DiscordIpc, ReadsAPayloadOfTheLargestSizeAndRefusesOneByteMore) {
    struct Case {
        uint32_t length;
        bool accepted;
    };
    for (const Case& c : {Case{65536, true}, Case{65537, false}}) {
        Pair p;
        // A JSON string of exactly `length` bytes.
        const std::string payload = "\"" + std::string(c.length - 2, 'a') + "\"";
        // Written on its own thread so the large frame can be read while it is still being
        // written.
        std::thread writer([&] { p.send(1, payload); });
        auto frame = read_frame(p.ours, soon());
        writer.join();
        if (c.accepted) {
            ASSERT_TRUE(frame) << fmt_ipc_error(frame.error());
            EXPECT_EQ(frame->payload.text.size(), c.length - 2);
        } else {
            ASSERT_FALSE(frame);
            EXPECT_EQ(frame.error().kind, IpcError::Kind::Protocol);
            EXPECT_EQ(fmt_ipc_error(frame.error()), "unexpected reply from Discord: frame of 65537 bytes");
        }
    }
}

// Malformed JSON is a Protocol error. Opcode 2 is Closed, with the close payload's code and
// message, or 0 and empty when the payload isn't an object. A stream that ends inside the 8-byte
// header is an Io error.
TEST(DiscordIpc, ReadFailuresBecomeTheirErrorKinds) {
    struct Case {
        std::string bytes;
        IpcError::Kind kind;
        std::string text;  // empty: not checked
    };
    const Case cases[] = {
        {discord_frame_bytes(1, "{nope"), IpcError::Kind::Protocol, ""},
        {discord_frame_bytes(2, R"({"code":7,"message":"bye"})"), IpcError::Kind::Closed,
         "Discord closed the connection (7: bye)"},
        {discord_frame_bytes(2, R"("going")"), IpcError::Kind::Closed, "Discord closed the connection (0: )"},
        {std::string("\x01\x00\x00", 3), IpcError::Kind::Io, "failed to fill whole buffer"},
    };
    for (const Case& c : cases) {
        Pair p;
        p.send(c.bytes);
        // Closing makes a short input end in EOF instead of waiting out the deadline.
        p.theirs.close();
        auto frame = read_frame(p.ours, soon());
        ASSERT_FALSE(frame);
        EXPECT_EQ(frame.error().kind, c.kind) << fmt_ipc_error(frame.error());
        if (!c.text.empty()) {
            EXPECT_EQ(fmt_ipc_error(frame.error()), c.text);
        }
        if (c.kind == IpcError::Kind::Protocol) {
            EXPECT_TRUE(fmt_ipc_error(frame.error()).starts_with("unexpected reply from Discord: "));
        }
    }
}

// The code is kept only when it is an integer in int64 range, INT64_MIN included. 2^63 overflows
// to 0 yet its message survives, a non-string message becomes empty, and a non-object gives 0 and
// "".
TEST(DiscordIpc, ClosePayloads) {
    struct Case {
        const char* payload;
        int64_t code;
        const char* message;
    };
    const Case cases[] = {
        {R"({"code":7,"message":"bye"})", 7, "bye"},
        {R"({"code":-9223372036854775808})", INT64_MIN, ""},
        {R"({"code":9223372036854775808,"message":"big"})", 0, "big"},
        {R"({"code":1.5,"message":3})", 0, ""},
        {R"({"code":"7"})", 0, ""},
        {R"([7,"bye"])", 0, ""},
        {"null", 0, ""},
    };
    for (const Case& c : cases) {
        auto [code, message] = parse_close_payload(parsed(c.payload));
        EXPECT_EQ(code, c.code) << c.payload;
        EXPECT_EQ(message, c.message) << c.payload;
    }
}

// The ping is answered with opcode 4 echoing its payload, and READY is accepted under opcode 7.
// Both frames are queued before handshake starts, yet the handshake frame, opcode 0 with client_id
// and v 1, is written first.
TEST(DiscordIpc, HandshakeSendsTheIdAndAcceptsReadyWhateverItsOpcode) {
    Pair p;
    p.send(3, R"({"ping":1})");  // answered in the wait
    p.send(7, R"({"evt":"READY","data":{}})");
    auto connection = handshake(std::move(p.ours.stream), "1234567890123456789", soon());
    ASSERT_TRUE(connection) << fmt_ipc_error(connection.error());
    EXPECT_EQ(p.receive(), std::make_pair(0u, std::string(R"({"client_id":"1234567890123456789","v":1})")));
    EXPECT_EQ(p.receive(), std::make_pair(4u, std::string(R"({"ping":1})")));
}

// An error event, a non-object reply and a close frame each fail the handshake and close the
// stream.
TEST(DiscordIpc, AFailedHandshakeClosesTheStream) {
    struct Case {
        uint32_t opcode;
        const char* reply;
        const char* text;
    };
    const Case cases[] = {
        {1, R"({"evt":"ERROR"})", "unexpected reply from Discord: expected READY, got op 1"},
        {1, R"(["READY"])", "unexpected reply from Discord: expected READY, got op 1"},
        {2, R"({"code":7,"message":"bye"})", "Discord closed the connection (7: bye)"},
    };
    for (const Case& c : cases) {
        Pair p;
        p.send(c.opcode, c.reply);
        auto connection = handshake(std::move(p.ours.stream), "1", soon());
        ASSERT_FALSE(connection);
        EXPECT_EQ(fmt_ipc_error(connection.error()), c.text);
        // Reads away the handshake frame so sees_end looks past it to the end.
        p.receive();  // the handshake itself
        EXPECT_TRUE(p.sees_end()) << c.reply;
    }
}

// set_activity sends opcode 1 with the pid, the command and a fresh nonce. It answers pings and
// ignores replies with another nonce, with no nonce, or that aren't objects. It returns only on a
// reply carrying its own nonce.
TEST(DiscordIpc, SetActivityAnswersPingsDropsOtherRepliesAndEndsAtItsNonce) {
    Pair p;
    auto result = std::async(std::launch::async, [&] {
        return set_activity(p.ours, parsed(R"({"details":"Using Corvyn"})"), soon());
    });
    auto [op, payload] = p.receive();
    EXPECT_EQ(op, 1u);
    const std::string nonce = nonce_of(payload);
    // 36 characters with '4' at index 14 is the textual form of a version-4 UUID.
    ASSERT_EQ(nonce.size(), 36u);
    EXPECT_EQ(nonce[14], '4');  // version 4
    EXPECT_EQ(payload, R"({"args":{"activity":{"details":"Using Corvyn"},"pid":)" +
                           std::to_string(getpid()) + R"(},"cmd":"SET_ACTIVITY","nonce":")" + nonce + "\"}");
    p.send(3, R"({"b":2,"a":[1]})");
    p.send(1, R"({"evt":"ERROR","nonce":"another"})");
    p.send(1, R"({"evt":"ERROR"})");
    p.send(1, R"("not an object")");
    EXPECT_EQ(p.receive(), std::make_pair(4u, std::string(R"({"b":2,"a":[1]})")));
    // 200 ms without a result shows the three unmatched replies were dropped, not taken as the
    // answer.
    EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout);  // still waiting for its nonce
    p.send(1, R"({"cmd":"SET_ACTIVITY","evt":null,"nonce":")" + nonce + "\"}");
    auto sent = result.get();
    EXPECT_TRUE(sent) << fmt_ipc_error(sent.error());
}

// An ERROR reply with the matching nonce fails with data.message when that is a string, else with
// "unknown error"; a nullopt activity goes out as null.
TEST(DiscordIpc, AnErrorReplyGivesItsMessage) {
    struct Case {
        const char* data;
        const char* text;
    };
    const Case cases[] = {
        {R"({"message":"bad activity"})", "unexpected reply from Discord: bad activity"},
        {R"({"message":5})", "unexpected reply from Discord: unknown error"},
        {R"({})", "unexpected reply from Discord: unknown error"},
        {R"("message")", "unexpected reply from Discord: unknown error"},
    };
    for (const Case& c : cases) {
        Pair p;
        auto result = std::async(std::launch::async, [&] { return set_activity(p.ours, std::nullopt, soon()); });
        auto [op, payload] = p.receive();
        EXPECT_NE(payload.find(R"("activity":null)"), std::string::npos) << payload;
        p.send(1, std::string(R"({"data":)") + c.data + R"(,"evt":"ERROR","nonce":")" + nonce_of(payload) + "\"}");
        auto sent = result.get();
        ASSERT_FALSE(sent);
        EXPECT_EQ(fmt_ipc_error(sent.error()), c.text);
    }
}

// With no reply, set_activity fails no earlier than its deadline, with the same text as an
// ETIMEDOUT Io error.
TEST(DiscordIpc, ASilentPeerEndsTheExchangeAtItsDeadline) {
    Pair p;
    const auto deadline = std::chrono::steady_clock::now() + 150ms;
    auto sent = set_activity(p.ours, std::nullopt, deadline);
    ASSERT_FALSE(sent);
    EXPECT_GE(std::chrono::steady_clock::now(), deadline) << "gave up before its deadline";
    EXPECT_EQ(sent.error().kind, IpcError::Kind::Io);
    EXPECT_EQ(fmt_ipc_error(sent.error()), platform::io_error_from_errno(ETIMEDOUT).text);
}

// The process survives writing to a closed peer and gets an Io error back.
TEST(DiscordIpc, WritingToAPeerThatHasGoneIsAnErrorNotASignal) {
    Pair p;
    p.theirs.close();
    auto written = write_frame(p.ours, 1, parsed("{}"), soon());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, IpcError::Kind::Io);
}

// open_discord_connection looks for discord-ipc-N sockets in each folder. The cases put the one
// listening peer at different numbers and folders, and each peer goes away with its iteration, so
// after the loop nothing listens and the result is NotRunning.
TEST(DiscordIpc, OpensTheFirstEndpointThatAnswers) {
    testing::TempDir dir;
    const auto base = dir / "run";
    struct Case {
        std::filesystem::path socket;
    };
    const Case cases[] = {
        {base / "discord-ipc-3"},
        {base / "discord-ipc-9"},
        {base / "app/com.discordapp.Discord/discord-ipc-0"},
        {base / "snap.discord/discord-ipc-5"},
    };
    const std::vector<std::filesystem::path> folders = {base, base / "app/com.discordapp.Discord",
                                                        base / "snap.discord"};
    for (const Case& c : cases) {
        FakeDiscordPeer peer(c.socket);
        auto connection = open_discord_connection(folders, "42", 30s);
        ASSERT_TRUE(connection) << c.socket << ": " << fmt_ipc_error(connection.error());
        // The peer's first frame must be the handshake carrying the given id.
        ASSERT_TRUE(peer.wait_for_frames(1));
        EXPECT_EQ(peer.frames().at(0).payload, R"({"client_id":"42","v":1})");
    }
    auto none = open_discord_connection(folders, "42", 30s);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, IpcError::Kind::NotRunning);
    EXPECT_EQ(fmt_ipc_error(none.error()), "Discord isn't running");
}

}  // namespace
}  // namespace corvyn::discord
