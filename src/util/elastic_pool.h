#pragma once

// Threads for short blocking tasks that must never wait behind one another (name look-ups,
// timed connects, a search shared over cores). A task starts at once on an idle thread, or on a
// new one when none is idle; a thread left idle for the keep-alive ends. Starting a thread costs
// far more than a loopback connect, so a burst of tasks soon after another reuses its threads.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace corvyn::util {

class ElasticPool {
public:
    explicit ElasticPool(std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
    // Waits for running tasks to end; idle threads end at once.
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    // Starts `task` now. Throws std::system_error when it needs a new thread and none can be
    // started; the task is then not run. A task that throws ends the program, as on a thread of
    // its own.
    void run(std::function<void()> task);

    // Threads alive, idle or busy; and those idle.
    std::size_t threads() const;
    std::size_t idle_threads() const;

    // The process's pool. Never destroyed: a task may still wait on a slow look-up at exit.
    static ElasticPool& shared();

private:
    struct State;
    static void serve(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

// Tasks started on a pool that their caller waits for together; destroying the group waits too,
// so tasks may use what the caller holds on its stack.
class TaskGroup {
public:
    explicit TaskGroup(ElasticPool& pool = ElasticPool::shared());
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // False, with `task` not run, when no thread could be started for it.
    bool run(std::function<void()> task);
    // Until every task started so far has ended.
    void wait();

private:
    struct Count;
    ElasticPool& pool_;
    std::shared_ptr<Count> count_;
};

}  // namespace corvyn::util
