#include "util/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace corvyn::util {
namespace {

TEST(Channel, DeliversInOrderAndEndsWhenEverySenderIsGone) {
    auto [sender, receiver] = make_channel<std::string>();
    {
        Sender<std::string> copy = sender;
        EXPECT_TRUE(copy.send("a"));
    }
    EXPECT_TRUE(sender.send("b"));
    std::thread producer([s = std::move(sender)]() mutable {
        s.send("c");
        // `s` goes out of scope here: the last sender.
    });
    EXPECT_EQ(receiver.recv(), "a");
    EXPECT_EQ(receiver.recv(), "b");
    EXPECT_EQ(receiver.recv(), "c");
    producer.join();
    EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, SendingToAGoneReceiverFailsQuietly) {
    auto [sender, receiver] = make_channel<int>();
    EXPECT_TRUE(sender.send(1));
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(2));
}

TEST(Channel, RecvStopsOnRequest) {
    auto [sender, receiver] = make_channel<int>();
    std::stop_source stop;
    std::thread stopper([&] { stop.request_stop(); });
    EXPECT_EQ(receiver.recv(stop.get_token()), std::nullopt);
    stopper.join();
    EXPECT_EQ(receiver.try_recv(), std::nullopt);
    sender.send(7);
    EXPECT_EQ(receiver.try_recv(), 7);
}

}  // namespace
}  // namespace corvyn::util
