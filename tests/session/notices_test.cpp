/*
 * Checks NoticeQueue: notices come out in the order queued with duplicates kept, a take empties
 * the queue, and notices appended from another thread while takes run are each returned exactly
 * once.
 */
#include "session/notices.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvyn::session {
namespace {

TEST(NoticesTest, EachNoticeIsHandedOverOnceInOrder) {
    NoticeQueue queue;
    queue.queue_notice("a");
    queue.queue_notice("a");
    queue.queue_notice("b");
    EXPECT_EQ(queue.take_notices(), (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_TRUE(queue.take_notices().empty());
}

// The writer joins at the end of the block, so the final take collects whatever the 50 concurrent
// takes missed; the index check proves order is kept across takes.
TEST(NoticesTest, ConcurrentAppendsLandInExactlyOneTake) {
    NoticeQueue queue;
    std::vector<std::string> taken;
    {
        std::jthread writer([&] {
            for (int i = 0; i < 2000; ++i) queue.queue_notice(std::to_string(i));
        });
        for (int i = 0; i < 50; ++i)
            for (auto& n : queue.take_notices()) taken.push_back(std::move(n));
    }
    for (auto& n : queue.take_notices()) taken.push_back(std::move(n));
    ASSERT_EQ(taken.size(), 2000u);
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(taken[static_cast<size_t>(i)], std::to_string(i));
}

}  // namespace
}  // namespace corvyn::session
