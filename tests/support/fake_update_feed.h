#pragma once

// Corvyn's release feed and download host on 127.0.0.1, reached through rerouted addresses:
// the feeds at /corvyn.app/corvyn/updates/{latest,beta}.json and the package at
// /downloads.corvyn.app/linux/corvyn (its https address in the feed).

#include <mutex>
#include <optional>
#include <string>

#include "support/fake_web_server.h"

namespace corvyn::testing {

inline constexpr std::string_view kPackageUrl = "https://downloads.corvyn.app/linux/corvyn";
inline constexpr std::string_view kFeedTail = "/corvyn/updates/latest.json";
inline constexpr std::string_view kBetaFeedTail = "/corvyn/updates/beta.json";

// A feed offering `version` for Linux (and a Windows entry beside it).
std::string release_feed(std::string_view version, std::string_view notes, std::string_view pub_date,
                         std::string_view signature_base64, std::string_view url = kPackageUrl);

class FakeUpdateFeed {
public:
    FakeUpdateFeed();
    // Lets a held answer go and stops the server before the answers' texts are gone.
    ~FakeUpdateFeed();

    // Both channels answer this status and body.
    void set_feed(int status, std::string body);
    void offer(std::string_view version, std::string_view signature_base64, std::string_view notes = "Faster starts.",
               std::string_view pub_date = "2025-03-01T09:05:00Z");
    // The package's bytes; without a length the body is sent in chunks with no Content-Length.
    void set_package(std::string bytes, bool with_length = true);
    // The feed answers only after `gate` opens.
    void hold_feed(std::shared_ptr<Gate> gate);

    std::string base_url() const { return web.base_url(); }
    int feed_requests() const { return web.requests_ending_with(".json"); }
    int package_requests() const { return web.requests_ending_with("/linux/corvyn"); }

    FakeWebServer web;

private:
    mutable std::mutex mutex_;
    int status_ = 404;
    std::string body_;
    std::string package_;
    bool with_length_ = true;
    std::shared_ptr<Gate> gate_;
};

}  // namespace corvyn::testing
