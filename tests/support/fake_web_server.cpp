#include "support/fake_web_server.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace corvyn::testing {

FakeWebServer::FakeWebServer() {
    // A stop waits for each idle keep-alive connection to time out (5 s by default), and the
    // core's client keeps its connections open: a short timeout keeps stops prompt.
    server_.set_keep_alive_timeout(1);
    // Counted on arrival: the server's logger runs only after the answer is on the wire, so a
    // client holding its answer could still read the old count.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        // Answers go out as they are: for a client that accepts brotli (ours does) the library
        // would compress each one at brotli's slowest setting, seconds of processor time for a
        // large body. The library reads the accepted encodings from its own request.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        {
            std::lock_guard lock(log_mutex_);
            log_.push_back({req.method, req.path});
        }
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
    stopping_->store(true);
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

void Gate::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
}

bool Gate::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool Gate::wait(const std::atomic<bool>& give_up) const {
    std::unique_lock lock(mutex_);
    while (!open_) {
        if (give_up.load()) return false;
        cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<LoggedRequest> FakeWebServer::request_log() const {
    std::lock_guard lock(log_mutex_);
    return log_;
}

int FakeWebServer::requests_ending_with(const std::string& tail, const std::string& method) const {
    std::lock_guard lock(log_mutex_);
    int n = 0;
    for (const auto& r : log_)
        if (r.path.ends_with(tail) && (method.empty() || r.method == method)) ++n;
    return n;
}

void FakeWebServer::serve(httplib::Response& res, std::string body, const std::string& content_type,
                          BodyPlan plan) {
    if (plan.kind == BodyPlan::Kind::Whole) {
        res.set_content(std::move(body), content_type);
        return;
    }
    auto data = std::make_shared<std::string>(std::move(body));
    auto stopping = stopping_;
    res.set_content_provider(
        data->size(), content_type,
        [data, plan, stopping](size_t offset, size_t, httplib::DataSink& sink) {
            const size_t split = std::min(plan.split, data->size());
            switch (plan.kind) {
                case BodyPlan::Kind::Hold:
                    if (offset < split) return sink.write(data->data() + offset, split - offset);
                    if (!plan.gate->wait(*stopping)) return false;
                    return sink.write(data->data() + offset, data->size() - offset);
                case BodyPlan::Kind::BreakOff:
                    if (offset < split) return sink.write(data->data() + offset, split - offset);
                    return false;
                case BodyPlan::Kind::Trickle: {
                    if (offset > 0) {
                        // Sleep in small steps so a stopping server isn't held up.
                        auto until = std::chrono::steady_clock::now() + plan.every;
                        while (std::chrono::steady_clock::now() < until) {
                            if (stopping->load()) return false;
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }
                    }
                    size_t n = std::min(plan.piece, data->size() - offset);
                    return sink.write(data->data() + offset, n);
                }
                case BodyPlan::Kind::Whole: break;
            }
            return sink.write(data->data() + offset, data->size() - offset);
        });
}

std::string FakeWebServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace corvyn::testing
