/*
 * Runs each task at once on a detached thread, reusing idle ones. The pool and its threads share
 * one State through shared_ptr, so the threads keep it alive. run queues a task and starts a
 * thread only when the idle count can't cover the queue. serve drains the queue and ends after
 * keep_alive without work, and the destructor waits until the thread count is zero.
 */
#include "util/elastic_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace corvyn::util {

struct ElasticPool::State {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable ended;
    std::deque<std::function<void()>> queue;
    std::chrono::milliseconds keep_alive;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

ElasticPool::ElasticPool(std::chrono::milliseconds keep_alive) : state_(std::make_shared<State>()) {
    state_->keep_alive = keep_alive;
}

ElasticPool::~ElasticPool() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->work.notify_all();
    state_->ended.wait(lock, [&] { return state_->threads == 0; });
}

void ElasticPool::run(std::function<void()> task) {
    std::unique_lock lock(state_->mutex);
    state_->queue.push_back(std::move(task));
    // Every queued task has an idle thread of its own, or the new one started here.
    if (state_->idle >= state_->queue.size()) {
        state_->work.notify_one();
        return;
    }
    try {
        std::thread([state = state_] { serve(state); }).detach();
    } catch (...) {
        // A thread that failed to start leaves the queue as it was before this call, so no other
        // thread picks up the task.
        state_->queue.pop_back();
        throw;
    }
    // The thread is counted only once it has started. The lock is still held, so serve can't
    // decrement the count before this increment.
    ++state_->threads;
}

std::size_t ElasticPool::threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

std::size_t ElasticPool::idle_threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle;
}

ElasticPool& ElasticPool::shared() {
    static ElasticPool* pool = new ElasticPool();
    return *pool;
}

void ElasticPool::serve(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (true) {
        if (!state->queue.empty()) {
            auto task = std::move(state->queue.front());
            state->queue.pop_front();
            lock.unlock();
            task();
            // Destroys the task and everything it captured before the lock is taken again.
            task = nullptr;
            lock.lock();
            continue;
        }
        // Queued tasks are drained before stopping is checked, so every task queued before
        // destruction still runs.
        if (state->stopping) break;
        ++state->idle;
        // wait_for with a predicate returns false only when keep_alive has passed with no work and
        // no stop.
        const bool woken = state->work.wait_for(lock, state->keep_alive,
                                                [&] { return !state->queue.empty() || state->stopping; });
        --state->idle;
        if (!woken) break;
    }
    --state->threads;
    state->ended.notify_all();
}

struct TaskGroup::Count {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
};

TaskGroup::TaskGroup(ElasticPool& pool) : pool_(pool), count_(std::make_shared<Count>()) {}

TaskGroup::~TaskGroup() { wait(); }

bool TaskGroup::run(std::function<void()> task) {
    {
        std::lock_guard lock(count_->mutex);
        // Counted before the task is handed to the pool, so a wait() in between can't see zero
        // while the task is still to run.
        ++count_->running;
    }
    try {
        pool_.run([count = count_, task = std::move(task)] {
            task();
            std::lock_guard lock(count->mutex);
            --count->running;
            count->ended.notify_all();
        });
        return true;
    } catch (const std::system_error&) {
        std::lock_guard lock(count_->mutex);
        --count_->running;
        return false;
    }
}

void TaskGroup::wait() {
    std::unique_lock lock(count_->mutex);
    count_->ended.wait(lock, [&] { return count_->running == 0; });
}

}  // namespace corvyn::util
