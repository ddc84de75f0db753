/*
 * Exercises ElasticPool, a pool that gives each task a thread, reusing an idle one or starting a
 * new one, and ends threads left idle past a keep-alive, together with TaskGroup, which waits for
 * the tasks it ran on a pool. Threads here meet through a mutex and condition variable, atomics
 * and polled counters, with every wait capped at 60 seconds so a broken pool fails the test
 * instead of hanging it.
 */
#include "util/elastic_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvyn::util {
namespace {

using namespace std::chrono_literals;

// Tasks that each wait until all of them run at once: done only if none waited behind another.
TEST(ElasticPool, TasksNeverWaitBehindBusyOnes) {
    ElasticPool pool;
    constexpr int kTasks = 12;
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0, finished = 0;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kTasks; ++i)
            pool.run([&] {
                std::unique_lock lock(mutex);
                ++started;
                changed.notify_all();
                // No task can return until all twelve of its round have started, so a pool that
                // held any task back behind a busy one would stall here until the 60-second
                // timeout and fail the assert below. The counters carry over, so round 1 waits for
                // 24 starts.
                changed.wait_for(lock, 60s, [&] { return started >= kTasks * (round + 1); });
                ++finished;
                changed.notify_all();
            });
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return finished == kTasks * (round + 1); }));
            EXPECT_EQ(started, kTasks * (round + 1));
        }
        // Lets all twelve threads go idle before the next round, so the second burst has them to
        // reuse instead of starting more.
        const auto deadline = std::chrono::steady_clock::now() + 60s;  // hang guard
        while (pool.idle_threads() < static_cast<size_t>(kTasks) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    // The second burst found the first one's threads idle.
    EXPECT_EQ(pool.threads(), static_cast<size_t>(kTasks));
}

TEST(ElasticPool, IdleThreadsEndAfterTheKeepAlive) {
    // A 50 ms keep-alive, so the three threads end soon after their tasks finish.
    ElasticPool pool(50ms);
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) pool.run([&] { ++ran; });
    const auto deadline = std::chrono::steady_clock::now() + 60s;  // hang guard
    while ((ran < 3 || pool.threads() != 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(pool.threads(), 0u);
    // And new ones start for later work.
    pool.run([&] { ++ran; });
    while (ran < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ran, 4);
}

TEST(ElasticPool, DestroyingItWaitsForRunningTasks) {
    std::atomic<bool> done{false};
    {
        ElasticPool pool;
        pool.run([&] {
            std::this_thread::sleep_for(100ms);
            done = true;
        });
    }
    EXPECT_TRUE(done);
}

TEST(TaskGroup, WaitingEndsOnlyWhenEveryTaskHas) {
    ElasticPool pool;
    std::atomic<int> done{0};
    {
        TaskGroup tasks(pool);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(tasks.run([&, i] {
                // Tasks sleep 20, 40, 60 and 80 ms, so wait() must outlast the slowest one, not
                // the first to finish.
                std::this_thread::sleep_for(20ms * (i + 1));
                ++done;
            }));
        tasks.wait();
        EXPECT_EQ(done, 4);
        // Destroying the group waits as well.
        ASSERT_TRUE(tasks.run([&] {
            std::this_thread::sleep_for(50ms);
            ++done;
        }));
    }
    EXPECT_EQ(done, 5);
}

}  // namespace
}  // namespace corvyn::util
