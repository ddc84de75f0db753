/*
 * Tests the single-instance guard. The first claimant on a folder and name gets an InstanceGuard
 * that serves a Unix socket named after it. A later claimant hands its arguments and working
 * folder over through that socket and gets HandedOver instead. Messages cross as text made by
 * serialize_instance_message, and unreadable ones go to an optional warning callback. instance_dir
 * chooses the folder, using the runtime folder only when it is private.
 */
#include "platform/linux/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "support/temp_dir.h"

namespace corvyn::platform {
namespace {

TEST(SingleInstance, ASecondCopyHandsItsArgumentsToTheFirst) {
    testing::TempDir dir;
    // The serving side calls back from another thread, and a promise carries the message here.
    // Setting a promise twice throws, so exactly one message is expected.
    std::promise<InstanceMessage> received;
    auto first = claim_single_instance(dir.path(), "tovel.qem.corvyn", {},
                                       [&](InstanceMessage m) { received.set_value(std::move(m)); });
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(*first));

    // Arguments with spaces and quotes must survive the trip unchanged.
    const InstanceMessage sent{{"/opt/corvyn", "--autostart", "a \"quoted\" arg"}, "/home/me/work"};
    auto second = claim_single_instance(dir.path(), "tovel.qem.corvyn", sent,
                                        [](InstanceMessage) { ADD_FAILURE() << "the second copy serves nothing"; });
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));

    auto got = received.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(got.get(), sent);

    struct stat st{};
    ASSERT_EQ(::stat((dir / "tovel.qem.corvyn.sock").c_str(), &st), 0);
    // Only the owner may read or write the socket.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SingleInstance, AnUnreadableMessageIsReportedToTheCallerAndNotHandled) {
    testing::TempDir dir;
    std::promise<std::string> warned;
    auto first = claim_single_instance(
        dir.path(), "app", {}, [](InstanceMessage) { ADD_FAILURE() << "garbage was handled"; },
        [&](std::string_view text) { warned.set_value(std::string(text)); });
    ASSERT_TRUE(first) << first.error();

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "app.sock").string();
    // Copies at most sun_path − 1 bytes, so the zeroed address keeps a terminating zero.
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string garbage = "not a message";
    // Shutting down the write half after this gives the server the end of the message.
    ASSERT_EQ(::write(fd, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
    ::shutdown(fd, SHUT_WR);

    auto got = warned.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // rfind at position 0 is a starts-with check on the warning text.
    EXPECT_EQ(got.get().rfind("Ignored an unreadable second-start message: ", 0), 0u);
    ::close(fd);
}

TEST(SingleInstance, TheNextStartAfterTheFirstEndedBecomesFirst) {
    testing::TempDir dir;
    {
        auto first = claim_single_instance(dir.path(), "app", {}, [](InstanceMessage) {});
        ASSERT_TRUE(first);
    }
    // Dropping the guard removed its socket file.
    EXPECT_FALSE(std::filesystem::exists(dir / "app.sock"));
    // A socket left behind by a copy that crashed is replaced.
    testing::write_text(dir / "app.sock", "stale");
    // A plain file at the socket path does not answer, so it is replaced and this claim becomes
    // first.
    auto next = claim_single_instance(dir.path(), "app", {}, [](InstanceMessage) {});
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(*next));
}

TEST(SingleInstance, MessagesRoundTripAndBadOnesAreRefused) {
    // An empty argument and a non-ASCII one must round-trip too.
    const InstanceMessage m{{"a", "", "ü"}, "/x"};
    auto back = parse_instance_message(serialize_instance_message(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
    // args must be an array, and cwd is required.
    EXPECT_FALSE(parse_instance_message(R"({"args":"x","cwd":"/"})"));
    EXPECT_FALSE(parse_instance_message(R"({"args":[]})"));
    EXPECT_FALSE(parse_instance_message("garbage"));
}

TEST(SingleInstance, TheFolderIsPrivateToTheUser) {
    testing::TempDir dir;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    // Puts the variable back as it was, or removes it if it was unset.
    auto restore = [&] {
        if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    };

    std::filesystem::create_directory(dir / "private");
    ::chmod((dir / "private").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (dir / "private").c_str(), 1);
    auto chosen = instance_dir();
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, dir / "private");

    // A runtime folder others can enter is not used.
    ::chmod((dir / "private").c_str(), 0755);
    chosen = instance_dir();
    // Restoring before the assertions keeps an early return from ASSERT from leaving the variable
    // changed.
    restore();
    ASSERT_TRUE(chosen) << chosen.error();
    // With no usable runtime folder, a folder under /tmp named by the effective user id is used.
    EXPECT_EQ(*chosen, std::filesystem::path("/tmp/corvyn-" + std::to_string(::geteuid())));
    struct stat st{};
    ASSERT_EQ(::lstat(chosen->c_str(), &st), 0);
    // lstat judges a link in that place as a link, not its target; the folder must give group and
    // others no access.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

}  // namespace
}  // namespace corvyn::platform
