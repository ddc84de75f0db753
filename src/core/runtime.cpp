/*
 * Keeps Runtime's two asio thread pools behind a pointer and posts each wrapped task to the async
 * or the blocking pool.
 */
#include "core/runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace corvyn::core {

struct Runtime::Pools {
    Pools(std::size_t async_threads, std::size_t blocking_threads)
        : async(async_threads), blocking(blocking_threads) {}
    asio::thread_pool async;
    asio::thread_pool blocking;
};

Runtime::Runtime(std::size_t async_threads, std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(async_threads, blocking_threads)) {}

// Waits for queued work, so the pools' threads have finished before the pools are destroyed.
Runtime::~Runtime() { join(); }

void Runtime::post_async(std::function<void()> task) { asio::post(pools_->async, std::move(task)); }

void Runtime::post_blocking(std::function<void()> task) { asio::post(pools_->blocking, std::move(task)); }

void Runtime::join() {
    // The async pool is joined first, so blocking work that its tasks post before they finish is
    // still waited for by the second join.
    pools_->async.join();
    pools_->blocking.join();
}

}  // namespace corvyn::core
