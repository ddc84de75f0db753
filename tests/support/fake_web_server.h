#pragma once

#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

namespace corvyn::testing {

// A web server on 127.0.0.1 at a free port that each test scripts with its own handlers.
// Register handlers through `http()` before `start()`; the pre-routing handler is the server's own
// (it counts the requests).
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

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> requests_{0};
};

}  // namespace corvyn::testing
