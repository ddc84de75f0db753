#pragma once

// The event stream of a running corvyn-testhost (GET /events), read on a thread of its own from
// the moment it opens, with waits on what has arrived so far.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/testhost_process.h"

namespace corvyn::testing {

struct Event {
    std::string name;
    nlohmann::json data;
};

// The host's event stream (GET /events), read on a thread of its own from the moment it opens.
class EventStream {
public:
    explicit EventStream(const TestHostProcess& host) : client_(host.client()) {
        const std::string path = "/events?token=" + host.token();
        reader_ = std::thread([this, path] {
            client_.Get(path.c_str(), [this](const char* data, size_t size) {
                std::lock_guard lock(mutex_);
                connected_ = true;
                buffer_.append(data, size);
                take_frames_locked();
                changed_.notify_all();
                return true;
            });
            std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [this] { return connected_ || ended_; }) && connected_)
            << "the event stream didn't open";
    }
    ~EventStream() {
        client_.stop();
        reader_.join();
    }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Waits until `done` holds for the events so far; false when it didn't within `timeout`.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(events_); });
    }
    // Every event so far, one a line, for failure messages.
    std::string describe() const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& event : events_) out += event.name + " " + event.data.dump() + "\n";
        return out;
    }
    std::vector<Event> named(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        for (const auto& event : events_)
            if (event.name == name) out.push_back(event);
        return out;
    }

private:
    // Frames end with a blank line; a line starting with ':' is a comment.
    void take_frames_locked() {
        size_t end;
        while ((end = buffer_.find("\n\n")) != std::string::npos) {
            const std::string frame = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            Event event;
            std::string data;
            size_t start = 0;
            while (start <= frame.size()) {
                size_t stop = frame.find('\n', start);
                if (stop == std::string::npos) stop = frame.size();
                const std::string line = frame.substr(start, stop - start);
                if (line.rfind("event: ", 0) == 0) event.name = line.substr(7);
                if (line.rfind("data: ", 0) == 0) data = line.substr(6);
                start = stop + 1;
            }
            if (event.name.empty()) continue;
            event.data = nlohmann::json::parse(data, nullptr, false);
            events_.push_back(std::move(event));
        }
    }

    httplib::Client client_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffer_;
    std::vector<Event> events_;
    bool connected_ = false;
    bool ended_ = false;
};

inline bool has_event(const std::vector<Event>& events, std::string_view name) {
    for (const auto& event : events)
        if (event.name == name) return true;
    return false;
}

}  // namespace corvyn::testing
