/*
 * Reads the host's server-sent events on a background thread. The constructor starts a GET on
 * /events with the host's token and waits until the first chunk arrives or the request ends. Each
 * chunk is appended to buffer_ under mutex_, complete frames are parsed into events_, and changed_
 * wakes any wait_for caller. The destructor stops the client and joins the reader.
 */
#include "support/event_stream.h"

#include <gtest/gtest.h>

namespace corvyn::testing {

EventStream::EventStream(const TestHostProcess& host) : client_(host.client()) {
    const std::string path = "/events?token=" + host.token();
    // The host sends a keep-alive after 15 s without events; the client's own 5 s limit would
    // end a quiet stream first, and every later event would be missed.
    client_.set_read_timeout(60, 0);
    // The path is captured by value because the thread outlives the constructor's locals.
    reader_ = std::thread([this, path] {
        client_.Get(path.c_str(), [this](const char* data, size_t size) {
            std::lock_guard lock(mutex_);
            connected_ = true;
            buffer_.append(data, size);
            take_frames_locked();
            changed_.notify_all();
            // Returning true keeps the stream open for later chunks.
            return true;
        });
        // Reached however the GET ends, so a waiting constructor wakes at once instead of sleeping
        // out its 60 s.
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    // Only connected_ counts as success, so a stream that ended before sending anything fails the
    // test.
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [this] { return connected_ || ended_; }) &&
                connected_)
        << "the event stream didn't open";
}

EventStream::~EventStream() {
    client_.stop();
    reader_.join();
}

bool EventStream::wait_for(const std::function<bool(const std::vector<Event>&)>& done,
                           std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // `done` is checked under the lock after every chunk, so it only ever sees whole frames.
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

std::string EventStream::describe() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& event : events_) out += event.name + " " + event.data.dump() + "\n";
    return out;
}

std::vector<Event> EventStream::named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& event : events_)
        if (event.name == name) out.push_back(event);
    return out;
}

void EventStream::take_frames_locked() {
    size_t end;
    // Splits at each blank line. A trailing partial frame stays in buffer_ for the next chunk.
    // Example: "event: a\ndata: {}\n\nevent: b" yields event a and leaves "event: b".
    while ((end = buffer_.find("\n\n")) != std::string::npos) {
        const std::string frame = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        Event event;
        std::string data;
        size_t start = 0;
        // The `<=` lets the last line, which has no newline, be read. If a frame repeats a data
        // line, only the last one is kept, and lines of any other kind are ignored.
        while (start <= frame.size()) {
            size_t stop = frame.find('\n', start);
            if (stop == std::string::npos) stop = frame.size();
            const std::string line = frame.substr(start, stop - start);
            if (line.rfind("event: ", 0) == 0) event.name = line.substr(7);
            if (line.rfind("data: ", 0) == 0) data = line.substr(6);
            start = stop + 1;
        }
        // A frame with no event line, such as a keep-alive, produces no event.
        if (event.name.empty()) continue;
        // Parsing with exceptions off turns invalid JSON into a discarded value instead of
        // throwing. raw keeps the text as sent.
        event.data = nlohmann::json::parse(data, nullptr, false);
        event.raw = std::move(data);
        events_.push_back(std::move(event));
    }
}

}  // namespace corvyn::testing
