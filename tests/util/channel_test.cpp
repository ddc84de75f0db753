/*
 * Tests util's channel: make_channel gives a sender and receiver pair, copies of a sender count as
 * extra senders, and recv returns values in send order, then an empty optional once every sender
 * is gone. A send fails once the receiver is gone, and a stop token ends a blocking recv. recv_for
 * waits on an injected clock, so a ManualClock decides when its time limit passes.
 */
#include "util/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/manual_clock.h"

namespace corvyn::util {
namespace {

TEST(Channel, DeliversInOrderAndEndsWhenEverySenderIsGone) {
    auto [sender, receiver] = make_channel<std::string>();
    {
        // The copy is a second sender; its "a" stays queued after the copy is destroyed.
        Sender<std::string> copy = sender;
        EXPECT_TRUE(copy.send("a"));
    }
    EXPECT_TRUE(sender.send("b"));
    // The moved-from sender no longer counts, so the thread holds the only sender left.
    std::thread producer([s = std::move(sender)]() mutable {
        s.send("c");
        // `s` goes out of scope here: the last sender.
    });
    EXPECT_EQ(receiver.recv(), "a");
    EXPECT_EQ(receiver.recv(), "b");
    EXPECT_EQ(receiver.recv(), "c");
    producer.join();
    // The empty optional comes only after all three queued values have been read and the last
    // sender is gone.
    EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, SendingToAGoneReceiverFailsQuietly) {
    auto [sender, receiver] = make_channel<int>();
    EXPECT_TRUE(sender.send(1));
    { auto gone = std::move(receiver); }
    // send reports false instead of throwing once the receiver is destroyed.
    EXPECT_FALSE(sender.send(2));
}

TEST(Channel, RecvStopsOnRequest) {
    auto [sender, receiver] = make_channel<int>();
    std::stop_source stop;
    std::thread stopper([&] { stop.request_stop(); });
    // A stop request ends the blocking recv with an empty optional, even though a sender still
    // exists.
    EXPECT_EQ(receiver.recv(stop.get_token()), std::nullopt);
    stopper.join();
    // The stop leaves the channel usable: try_recv returns empty at once, then returns a value
    // after a send.
    EXPECT_EQ(receiver.try_recv(), std::nullopt);
    sender.send(7);
    EXPECT_EQ(receiver.try_recv(), 7);
}

// Waiting with a time limit on a clock that only moves when told to: a send and the last sender
// leaving end the wait at once; otherwise it ends when the clock reaches the limit.
TEST(Channel, RecvForWaitsOnTheClock) {
    testing::ManualClock clock;
    auto sleeping = [&] {
        // Polls for up to 30000 ms until a waiter sleeps on the clock, so sends and clock moves
        // happen only once recv_for is really waiting.
        for (int i = 0; i < 30000 && clock.sleepers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return clock.sleepers() == 1;
    };
    auto [sender, receiver] = make_channel<int>();

    std::thread later([&] {
        EXPECT_TRUE(sleeping());
        sender.send(1);
    });
    EXPECT_EQ(receiver.recv_for(clock, std::chrono::hours(1)), 1);
    later.join();

    std::thread ticker([&] {
        EXPECT_TRUE(sleeping());
        // 9 seconds is below the 10-second limit, so the receiver must still be asleep; the next
        // second reaches the limit.
        clock.advance(std::chrono::seconds(9));
        EXPECT_EQ(clock.sleepers(), 1) << "not yet";
        clock.advance(std::chrono::seconds(1));
    });
    EXPECT_EQ(receiver.recv_for(clock, std::chrono::seconds(10)), std::nullopt);
    ticker.join();
    // A wait ending by timeout does not count as the senders being gone.
    EXPECT_FALSE(receiver.senders_gone());

    sender.send(2);
    EXPECT_EQ(receiver.recv_for(clock, std::chrono::hours(1)), 2) << "a queued value needs no wait";

    // The sender is destroyed while the receiver sleeps; losing the last sender must wake it with
    // an empty optional.
    std::thread leaving([&, s = std::move(sender)]() mutable {
        EXPECT_TRUE(sleeping());
        { auto gone = std::move(s); }
    });
    EXPECT_EQ(receiver.recv_for(clock, std::chrono::hours(1)), std::nullopt);
    leaving.join();
    EXPECT_TRUE(receiver.senders_gone());
}

}  // namespace
}  // namespace corvyn::util
