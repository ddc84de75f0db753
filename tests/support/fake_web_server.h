#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvyn::testing {

// A point a held answer waits at until the test opens it (or the server stops).
class Gate {
public:
    void open();
    bool is_open() const;
    // Waits until open; false when `give_up` said so first (checked every 20 ms).
    bool wait(const std::atomic<bool>& give_up) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool open_ = false;
};

// How an answer's body goes out.
struct BodyPlan {
    enum class Kind {
        Whole,     // all at once
        Hold,      // the first `split` bytes, then nothing until `gate` opens (or the server stops)
        Trickle,   // `piece` bytes every `every`
        BreakOff,  // the first `split` bytes, then the connection is closed
    };
    Kind kind = Kind::Whole;
    size_t split = 0;
    std::shared_ptr<Gate> gate;
    size_t piece = 1;
    std::chrono::milliseconds every{0};
};

// One request as the server saw it.
struct LoggedRequest {
    std::string method;
    std::string path;
};

// A web server on 127.0.0.1 at a free port that each test scripts with its own handlers.
// Register handlers through `http()` before `start()`; the pre-routing handler is the server's own
// (it counts and logs the requests).
class FakeWebServer {
public:
    FakeWebServer();
    ~FakeWebServer();
    FakeWebServer(const FakeWebServer&) = delete;
    FakeWebServer& operator=(const FakeWebServer&) = delete;

    httplib::Server& http() { return server_; }
    void start();
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string base_url() const;
    // Number of requests received so far; each is counted before its handler answers it.
    int requests() const { return requests_.load(); }
    // Every request so far, in arrival order.
    std::vector<LoggedRequest> request_log() const;
    // How many requests so far had a path ending with `tail` (any method when empty).
    int requests_ending_with(const std::string& tail, const std::string& method = "") const;

    // Answers `res` with `body` of `content_type`, sent the way `plan` says.
    void serve(httplib::Response& res, std::string body, const std::string& content_type, BodyPlan plan = {});

private:
    mutable std::mutex log_mutex_;
    std::vector<LoggedRequest> log_;
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> requests_{0};
};

}  // namespace corvyn::testing
