#pragma once

// Threads that whoever starts them lets go: nobody waits for one to finish its work, but each
// body gets a stop token that every wait inside it takes. The set asks its threads to stop and
// joins them when told to and when it is destroyed, so none outlives what it works on, and one
// that is sleeping or waiting never holds up the program's exit.

#include <tl/expected.hpp>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "util/io_error.h"

namespace corvyn::core {

class ThreadSet {
public:
    using Body = std::function<void(std::stop_token)>;
    // Tests refuse the start of chosen threads: an error for `name` makes `spawn` fail with it.
    using SpawnGate = std::function<std::optional<util::IoError>(std::string_view name)>;

    ThreadSet() = default;
    ~ThreadSet();
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;

    // Starts `body` on a new thread carrying `name`. An exception that escapes the body is logged
    // and ends only that thread. Fails with the system's error when no thread can be created.
    tl::expected<void, util::IoError> spawn(std::string name, Body body);

    // Asks every thread to stop and waits for all of them; the set stays usable.
    void stop_all();
    // How many threads have not finished yet.
    size_t running() const;

    void set_spawn_gate(SpawnGate gate);

private:
    struct Entry {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap_finished_locked();

    mutable std::mutex mutex_;
    std::list<Entry> entries_;
    SpawnGate gate_;
};

}  // namespace corvyn::core
