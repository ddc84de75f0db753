/*
 * Runs named threads that each get a stop token, and tracks them in a list guarded by one mutex
 * until they are stopped and joined on demand or at destruction. spawn first joins threads that
 * have already finished, then asks the optional gate, then starts the thread. Each thread sets a
 * shared done flag as its last step, and both running and the reaping read that flag. stop_all
 * takes the list out under the lock and stops its threads outside it, repeating until no thread is
 * left.
 */
#include "core/thread_set.h"

#include <exception>
#include <system_error>

#include "core/logging.h"
#include "platform/os_error.h"
#include "platform/thread_name.h"

namespace corvyn::core {

namespace {

const Logger thread_set_log{"corvyn::threads"};

}  // namespace

ThreadSet::~ThreadSet() { stop_all(); }

tl::expected<void, util::IoError> ThreadSet::spawn(std::string name, Body body) {
    std::lock_guard lock(mutex_);
    reap_finished_locked();
    // A gate that returns an error refuses the start before any thread exists.
    if (gate_)
        if (auto refused = gate_(name)) return tl::unexpected(*refused);
    // Shared by the entry and the thread, so the flag lives as long as whichever of them ends
    // last.
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::jthread thread([name, body = std::move(body), done](std::stop_token stop) {
            platform::set_current_thread_name(name);
            try {
                body(stop);
            } catch (const std::exception& e) {
                thread_set_log.error("Thread {} stopped on an unexpected error: {}", name,
                                     e.what());
            } catch (...) {
                thread_set_log.error("Thread {} stopped on an unexpected error", name);
            }
            // Set last, also after a caught exception, so a true flag means the body has returned.
            done->store(true);
        });
        entries_.push_back(Entry{std::move(thread), std::move(done)});
    } catch (const std::system_error& e) {
        // Constructing a jthread throws system_error when no thread can be created; its error code
        // is passed on as an IoError.
        return tl::unexpected(platform::io_error_from_errno(e.code().value()));
    }
    return {};
}

void ThreadSet::stop_all() {
    // A thread being stopped may still start another one; that one is stopped on the next round.
    while (true) {
        std::list<Entry> taken;
        {
            std::lock_guard lock(mutex_);
            // Taking the list under the lock and joining outside it lets a stopping body call
            // spawn without a deadlock.
            taken.swap(entries_);
        }
        if (taken.empty()) return;
        // Every thread is asked to stop before any is joined, so they wind down together rather
        // than one after another.
        for (auto& entry : taken) entry.thread.request_stop();
        for (auto& entry : taken) {
            if (!entry.thread.joinable()) continue;
            if (entry.thread.get_id() == std::this_thread::get_id())
                entry.thread.detach();  // a thread of the set can't wait for itself
            else
                entry.thread.join();
        }
    }
}

size_t ThreadSet::running() const {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const auto& entry : entries_)
        if (!entry.done->load()) ++count;
    return count;
}

void ThreadSet::set_spawn_gate(SpawnGate gate) {
    std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
}

void ThreadSet::reap_finished_locked() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->done->load()) {
            // The body has already returned, so this join waits only for the thread itself to
            // exit.
            it->thread.join();
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace corvyn::core
