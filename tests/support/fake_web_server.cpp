#include "support/fake_web_server.h"

#include <chrono>
#include <stdexcept>

namespace corvyn::testing {

FakeWebServer::FakeWebServer() {
    // Counted on arrival: the server's logger runs only after the answer is on the wire, so a
    // client holding its answer could still read the old count.
    server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        ++requests_;
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

FakeWebServer::~FakeWebServer() { stop(); }

void FakeWebServer::start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake web server could not bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the accept loop runs would be missed and the loop would never end.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeWebServer::stop() {
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

std::string FakeWebServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace corvyn::testing
