/*
 * Tests the Unix socket helpers: the rule that decides whether an endpoint may be used, the
 * folders searched for IPC sockets, connecting to a path, and reads bound by a deadline.
 * endpoint_trusted is checked on plain facts first, so the rule is seen without sockets.
 * connect_user_socket is then checked against real files, links and sockets in a temporary folder.
 */
#include "platform/local_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "support/fake_discord_peer.h"
#include "support/temp_dir.h"

namespace corvyn::platform {
namespace {

using namespace std::chrono_literals;

TEST(LocalSocket, AnEndpointIsTrustedOnlyAsASocketOfThisUserWithAPeerOfThisUser) {
    struct Case {
        bool is_socket;
        uint32_t owner;
        std::optional<uint32_t> peer;
        uint32_t own;
        bool before;  // judged before connecting
        bool after;   // judged once connected
    };
    // Before connecting, only the file is judged: it must be a socket owned by the own user id.
    // Once connected, the peer's user id must also equal it, so an unknown peer, or even root
    // answering, is refused. Root may use its own sockets, but a root-owned socket is refused to
    // any other user.
    const Case cases[] = {
        {true, 1000, 1000, 1000, true, true},
        {true, 0, 0, 0, true, true},
        {false, 1000, 1000, 1000, false, false},   // a file, a link or a folder
        {true, 1001, 1000, 1000, false, false},    // someone else's socket
        {true, 1000, 1001, 1000, true, false},     // ours, but another user answers
        {true, 1000, 0, 1000, true, false},        // even root on the other end
        {true, 1000, std::nullopt, 1000, true, false},  // the peer can't be told
        {true, 0, 0, 1000, false, false},
    };
    for (const Case& c : cases) {
        EndpointFacts facts{c.is_socket, c.owner, c.peer, c.own};
        // value_or(99) only makes a missing peer printable in the failure message.
        EXPECT_EQ(endpoint_trusted(facts, false), c.before)
            << c.is_socket << " " << c.owner << " " << c.peer.value_or(99) << " " << c.own;
        EXPECT_EQ(endpoint_trusted(facts, true), c.after)
            << c.is_socket << " " << c.owner << " " << c.peer.value_or(99) << " " << c.own;
    }
}

TEST(LocalSocket, DiscordFoldersFollowTheFirstRuntimeFolderThatIsSet) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string base;
    };
    // An empty XDG_RUNTIME_DIR counts as unset. The order is XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP,
    // and then /tmp.
    const Case cases[] = {
        {{{"XDG_RUNTIME_DIR", "/run/user/5"}, {"TMPDIR", "/t"}}, "/run/user/5"},
        {{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/t"}, {"TMP", "/u"}}, "/t"},
        {{{"TMP", "/u"}, {"TEMP", "/v"}}, "/u"},
        {{{"TEMP", "/v"}}, "/v"},
        {{}, "/tmp"},
    };
    for (const Case& c : cases) {
        EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        const std::filesystem::path base = c.base;
        // Each base gives three folders: the base itself and two fixed subfolders.
        EXPECT_EQ(discord_ipc_folders(env),
                  (std::vector<std::filesystem::path>{base, base / "app/com.discordapp.Discord", base / "snap.discord"}));
    }
}

TEST(LocalSocket, ConnectsOnlyToASocketOfThisUser) {
    testing::TempDir dir;
    testing::FakeDiscordPeer peer(dir / "good");
    EXPECT_TRUE(connect_user_socket(dir / "good"));

    dir.write("file", "not a socket");
    EXPECT_FALSE(connect_user_socket(dir / "file"));
    std::filesystem::create_symlink(dir / "good", dir / "link");
    // The link points at a working socket, so refusing it shows that links are not followed.
    EXPECT_FALSE(connect_user_socket(dir / "link"));
    EXPECT_FALSE(connect_user_socket(dir / "absent"));

    // chown to another user needs root. connections() == 0 shows the socket was refused before any
    // connection was made.
    if (geteuid() == 0) {
        testing::FakeDiscordPeer theirs(dir / "theirs");
        ASSERT_EQ(chown((dir / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(connect_user_socket(dir / "theirs"));
        EXPECT_EQ(theirs.connections(), 0);
    }
    // A name whose socket nobody listens on any more.
    {
        testing::FakeDiscordPeer gone(dir / "gone");
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string stale = (dir / "stale").string();
    // Copies the path with its terminating zero, so the path must fit in sun_path.
    std::memcpy(address.sun_path, stale.c_str(), stale.size() + 1);
    // Binding creates the socket file, and closing without listening or unlinking leaves a file no
    // one answers on.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    EXPECT_FALSE(connect_user_socket(dir / "stale"));
}

TEST(LocalSocket, ReadsEndAtTheirDeadline) {
    auto pair = local_stream_pair();
    ASSERT_TRUE(pair);
    std::byte buffer[4];
    const auto deadline = std::chrono::steady_clock::now() + 100ms;
    // Nothing is ever written to the other end, so the read can only end at its deadline.
    auto read = pair->first.read_exact(buffer, deadline);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, util::IoKind::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now(), deadline) << "gave up before its deadline";
}

}  // namespace
}  // namespace corvyn::platform
