// corvyn-fake-discord: the fake Discord peer as a program of its own, for page tests that run the
// real core. Usage: corvyn-fake-discord <socket path> [ready|close|silent]
// Prints "listening" once the socket accepts, then every frame it receives as one JSON line
// {"connection":N,"op":N,"payload":<the payload as received>}. Ends when its standard input
// reaches end of file, or on SIGTERM.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "support/fake_discord_peer.h"

int main(int argc, char** argv) {
    using corvyn::testing::FakeDiscordPeer;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <socket path> [ready|close|silent]\n", argv[0]);
        return 2;
    }
    FakeDiscordPeer::Options options;
    const std::string mode = argc > 2 ? argv[2] : "ready";
    if (mode == "close")
        options.mode = FakeDiscordPeer::Mode::CloseHandshake;
    else if (mode == "silent")
        options.mode = FakeDiscordPeer::Mode::SilentAfterReady;
    else if (mode != "ready") {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    FakeDiscordPeer peer(argv[1], options);
    std::printf("listening\n");
    std::fflush(stdout);

    std::atomic<bool> done{false};
    std::thread([&done] {
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        done = true;
    }).detach();

    size_t printed = 0;
    while (!done) {
        auto frames = peer.frames();
        for (; printed < frames.size(); ++printed) {
            const auto& f = frames[printed];
            std::printf("{\"connection\":%d,\"op\":%u,\"payload\":%s}\n", f.connection, f.opcode, f.payload.c_str());
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
