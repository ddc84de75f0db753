/*
 * Serves scripted JSON answers for paths under /v1/ and records a key for each request. It also
 * bundles the services a scan needs, pointed at this server and at a connector that accepts only
 * chosen regions. The constructor wires resolver and connector into the ping setup, installs the
 * handler and then starts the server. answer() and requests() share the mutex with the handler
 * thread. services() hands out references to the fixture's own members, so the fixture must
 * outlive any scan built from them.
 */
#pragma once

// A fake RoValra and games host on 127.0.0.1 with scripted answers, and the services of a scan
// whose cloud regions answer through a fake connector (region i at 127.0.0.(i+1)).

#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "net/http_client.h"
#include "servers/scan.h"
#include "support/fake_network.h"
#include "support/fake_web_server.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace corvyn::servers {

struct ServerWebFixture {
    explicit ServerWebFixture(std::vector<size_t> answering = {0, 8, 10}) {
        setup.resolver = resolver;
        setup.connector = connector;
        setup.host_pattern = "127.0.0.{n}";
        // The vector is captured by value, so the rule keeps working after the constructor
        // returns; index 8 matches an address whose last octet is 9.
        connector->rule = [answering](std::array<uint8_t, 4> a, std::stop_token) {
            for (size_t i : answering)
                if (a[3] == i + 1) return true;
            return false;
        };
        // Because httplib keeps params in a key-ordered multimap, a query b=2&a=1 on /v1/x becomes
        // the key "/v1/x?a=1;b=2;".
        web.http().Get(R"(/v1/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string key = req.path;
            if (!req.params.empty()) {
                key += "?";
                for (const auto& [k, v] : req.params) key += k + "=" + v + ";";
            }
            // The handler runs on the server's threads, so answers and asked are only touched
            // under this lock.
            std::lock_guard lock(mutex);
            asked.push_back(key);
            // The longest matching prefix sorts last.
            for (auto it = answers.rbegin(); it != answers.rend(); ++it)
                if (key.rfind(it->first, 0) == 0) {
                    res.status = it->second.first;
                    res.set_content(it->second.second, "application/json");
                    return;
                }
            // No prefix matched, so the reply is a 404 with an empty body.
            res.status = 404;
        });
        // Routes are registered before serving starts, so no request can arrive unhandled.
        web.start();
    }
    // The answer for every request whose path (and "?k=v;" parameters, sorted) starts with `prefix`.
    void answer(std::string prefix, std::string body, int status = 200) {
        std::lock_guard lock(mutex);
        // Setting the same prefix again replaces its earlier status and body.
        answers[std::move(prefix)] = {status, std::move(body)};
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex);
        // Returns a copy, so callers can inspect it while requests keep arriving.
        return asked;
    }
    ScanServices services() {
        return ScanServices{*client, web.base_url(), datacenters, pings, dir / "datacenters.json", setup, *clock,
                            [this](std::function<void()> work) { runtime.spawn_blocking(std::move(work)); }};
    }

    testing::FakeWebServer web;
    testing::TempDir dir;
    std::shared_ptr<net::HttpClient> client = net::make_http_client();
    std::shared_ptr<testing::FakeResolver> resolver = std::make_shared<testing::FakeResolver>();
    std::shared_ptr<testing::FakeConnector> connector = std::make_shared<testing::FakeConnector>();
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    net::PingSetup setup;
    DatacenterCache datacenters;
    net::PingCache pings;
    core::Runtime runtime{1, 1};
    std::mutex mutex;
    // Maps each prefix to its status and body; the map's ordering is what the reverse scan relies
    // on.
    std::map<std::string, std::pair<int, std::string>> answers;
    // Request keys in arrival order.
    std::vector<std::string> asked;
};

}  // namespace corvyn::servers
