#pragma once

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
    std::string raw;  // the payload as sent
};

// The host's event stream (GET /events), read on a thread of its own from the moment it opens.
class EventStream {
public:
    explicit EventStream(const TestHostProcess& host);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Waits until `done` holds for the events so far; false when it didn't within `timeout`.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Every event so far, one a line, for failure messages.
    std::string describe() const;
    std::vector<Event> named(std::string_view name) const;

private:
    // Frames end with a blank line; a line starting with ':' is a comment.
    void take_frames_locked();

    httplib::Client client_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffer_;
    std::vector<Event> events_;
    bool connected_ = false;
    bool ended_ = false;
};

}  // namespace corvyn::testing
