#pragma once

// The shared asynchronous runtime: a pool for asynchronous work (commands that wait on the
// network, the start-up task, web look-ups) and a separate pool for blocking file and media work.

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <functional>
#include <utility>

namespace corvyn::app {

class Runtime {
public:
    Runtime(size_t async_threads = 4, size_t blocking_threads = 2)
        : async_(async_threads), blocking_(blocking_threads) {}
    ~Runtime() { join(); }

    template <typename F>
    void spawn(F&& task) {
        asio::post(async_, std::forward<F>(task));
    }
    template <typename F>
    void spawn_blocking(F&& task) {
        asio::post(blocking_, std::forward<F>(task));
    }
    // Waits for every queued task (used at the end of tests and at exit).
    void join() {
        async_.join();
        blocking_.join();
    }

private:
    asio::thread_pool async_;
    asio::thread_pool blocking_;
};

}  // namespace corvyn::app
