#pragma once

// An unbounded first-in first-out channel between threads. Sending never blocks, so a producer
// on someone else's thread (a watcher's callback) can't be held up by a slow consumer. The
// channel closes for the receiver when every sender is gone, and for senders when the receiver
// is gone.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "util/time.h"

namespace corvyn::util {

namespace channel_detail {

template <typename T>
struct State {
    std::mutex mutex;
    std::condition_variable_any ready;
    std::deque<T> queue;
    size_t senders = 0;
    bool receiver_alive = true;
    // Set while the receiver waits on a clock: a send or the last sender leaving ends that wait.
    std::optional<std::stop_source> wake;
};

}  // namespace channel_detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // Queues the value; false (and the value dropped) when the receiver is gone.
    bool send(T value) const {
        if (!state_) return false;
        std::optional<std::stop_source> wake;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
            wake = state_->wake;
        }
        state_->ready.notify_one();
        if (wake) wake->request_stop();
        return true;
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
        attach();
    }
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        std::optional<std::stop_source> wake;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
            wake = state_->wake;
        }
        state_->ready.notify_all();
        if (wake) wake->request_stop();
        state_.reset();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits for the next value. Nothing once the queue is empty and every sender is gone, or
    // when `stop` is requested.
    std::optional<T> recv(std::stop_token stop = {}) {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, stop,
                           [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop_locked();
    }

    // Waits up to `timeout` as `clock` counts it for the next value. Nothing when the time runs
    // out, or once the queue is empty and every sender is gone (`senders_gone` tells which).
    std::optional<T> recv_for(const Clock& clock, std::chrono::nanoseconds timeout) {
        if (!state_) return std::nullopt;
        std::stop_source wake;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->queue.empty() || state_->senders == 0) return pop_locked();
            state_->wake = wake;
        }
        // A send between here and the sleep has already requested the stop: no wait then.
        clock.sleep_for(timeout, wake.get_token());
        std::lock_guard lock(state_->mutex);
        state_->wake.reset();
        return pop_locked();
    }

    // Every sender is gone and nothing is left to receive.
    bool senders_gone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0 && state_->queue.empty();
    }

    // The next value if one is queued, without waiting.
    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        return pop_locked();
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

    std::optional<T> pop_locked() {
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->queue.clear();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<channel_detail::State<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace corvyn::util
