#pragma once

// The shared asynchronous runtime: a pool for asynchronous work (commands that wait on the
// network, the start-up task, web look-ups) and a separate pool for blocking file and media work.
// The pools live in runtime.cpp so that the many files including this header don't parse them.

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace corvyn::core {

class Runtime {
public:
    explicit Runtime(std::size_t async_threads = 4, std::size_t blocking_threads = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    template <typename F>
    void spawn(F&& task) {
        post_async(wrap(std::forward<F>(task)));
    }
    template <typename F>
    void spawn_blocking(F&& task) {
        post_blocking(wrap(std::forward<F>(task)));
    }
    // Waits for every queued task (used at the end of tests and at exit).
    void join();

private:
    // Tasks may own move-only things (promises, handles); std::function needs a copyable target,
    // so the task is held by a shared pointer that the copy shares.
    template <typename F>
    static std::function<void()> wrap(F&& task) {
        if constexpr (std::is_copy_constructible_v<std::decay_t<F>>) {
            return std::function<void()>(std::forward<F>(task));
        } else {
            auto held = std::make_shared<std::decay_t<F>>(std::forward<F>(task));
            return [held] { (*held)(); };
        }
    }
    void post_async(std::function<void()> task);
    void post_blocking(std::function<void()> task);

    struct Pools;
    std::unique_ptr<Pools> pools_;
};

}  // namespace corvyn::core
