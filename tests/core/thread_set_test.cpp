/*
 * Tests ThreadSet in several parts. spawn runs a named thread that gets a stop token, and
 * running() counts live threads. stop_all requests a stop and waits, including for threads spawned
 * while it stops. An escaped exception ends only its own thread. A spawn gate can refuse a start
 * with an IoError.
 */
#include "core/thread_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/os_error.h"

namespace corvyn::core {
namespace {

using namespace std::chrono_literals;

template <typename Done>
bool eventually(Done done) {
    // After 30 seconds this gives up and returns false, so a broken case fails instead of hanging
    // the run.
    auto deadline = std::chrono::steady_clock::now() + 30s;  // hang guard
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Waits on a stop token as every let-go thread does.
void wait_for_stop(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // The predicate is always false, so the wait ends only when a stop is requested on the token.
    cv.wait(lock, stop, [] { return false; });
}

TEST(ThreadSet, RunsNamedThreadsAndStopsThemAll) {
    ThreadSet threads;
    std::atomic<int> stopped{0};
    std::string name;
    std::mutex mutex;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(threads.spawn("corvyn-launch", [&](std::stop_token stop) {
            {
                // All three threads write name, so the mutex guards it. On Linux,
                // /proc/thread-self/comm holds the thread's name.
                std::lock_guard lock(mutex);
                std::ifstream comm("/proc/thread-self/comm");
                std::getline(comm, name);
            }
            wait_for_stop(stop);
            ++stopped;
        }));
    // Waiting until all three are running ensures stop_all has live threads to stop.
    ASSERT_TRUE(eventually([&] { return threads.running() == 3u; }));
    threads.stop_all();
    // stop_all returns only after every body has finished, because stopped already reads 3 here.
    EXPECT_EQ(stopped.load(), 3);
    EXPECT_EQ(threads.running(), 0u);
    EXPECT_EQ(name, "corvyn-launch");
    // Still usable afterwards.
    std::atomic<bool> ran{false};
    // The set can be reused after stop_all, and a thread that ends on its own drops out of
    // running().
    ASSERT_TRUE(threads.spawn("corvyn-versions", [&](std::stop_token) { ran = true; }));
    EXPECT_TRUE(eventually([&] { return ran.load() && threads.running() == 0u; }));
}

TEST(ThreadSet, AnEscapedExceptionEndsOnlyItsThread) {
    ThreadSet threads;
    // A thrown exception must not end the process, and the count still drops to zero.
    ASSERT_TRUE(threads.spawn("corvyn-test", [](std::stop_token) { throw std::runtime_error("boom"); }));
    EXPECT_TRUE(eventually([&] { return threads.running() == 0u; }));
}

TEST(ThreadSet, AThreadStartedWhileStoppingIsStoppedToo) {
    ThreadSet threads;
    std::atomic<bool> inner_stopped{false};
    ASSERT_TRUE(threads.spawn("corvyn-outer", [&](std::stop_token stop) {
        // The inner thread is spawned only after the stop has been requested. stop_all must still
        // stop and wait for it before returning.
        wait_for_stop(stop);
        (void)threads.spawn("corvyn-inner", [&](std::stop_token inner) {
            wait_for_stop(inner);
            inner_stopped = true;
        });
    }));
    threads.stop_all();
    EXPECT_TRUE(inner_stopped.load());
    EXPECT_EQ(threads.running(), 0u);
}

TEST(ThreadSet, ARefusedStartRunsNothing) {
    ThreadSet threads;
    // The gate sees each thread's name before it starts. EAGAIN maps to WouldBlock, the refused
    // body never runs, and other names still start.
    threads.set_spawn_gate([](std::string_view name) -> std::optional<util::IoError> {
        if (name == "corvyn-launch") return platform::io_error_from_errno(EAGAIN);
        return std::nullopt;
    });
    std::atomic<bool> ran{false};
    auto refused = threads.spawn("corvyn-launch", [&](std::stop_token) { ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, util::IoKind::WouldBlock);
    EXPECT_TRUE(threads.spawn("corvyn-other", [](std::stop_token) {}));
    threads.stop_all();
    EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace corvyn::core
