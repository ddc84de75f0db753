// Frames from Discord's local IPC endpoint: the input is what the peer sends, read frame after
// frame until the stream ends or a frame is refused.

#include <chrono>

#include "discord/ipc.h"
#include "fuzz_input.h"

using namespace corvyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // More than one largest frame fits in no socket buffer, and says nothing new.
    if (size > 2 * (discord::kMaxFramePayload + 8)) return 0;
    auto pair = platform::local_stream_pair();
    if (!pair) return 0;
    auto& [ours, peer] = *pair;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    if (!peer.write_all(std::as_bytes(std::span(data, size)), deadline)) return 0;
    // The end of the input is the end of the stream; a pong then finds the peer gone.
    peer.close();
    discord::DiscordConnection connection{std::move(ours)};
    for (;;) {
        auto frame = discord::read_frame(connection, deadline);
        if (!frame) {
            (void)discord::fmt_ipc_error(frame.error());
            break;
        }
        (void)discord::parse_close_payload(frame->payload);
    }
    return 0;
}
