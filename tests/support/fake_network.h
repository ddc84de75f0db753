#pragma once

// A resolver and a connector for ping tests: hosts "127.0.0.N" resolve to that IPv4 address
// unless the test says otherwise, and each address answers connects as the test scripts it.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/network.h"

namespace corvyn::testing {

class FakeResolver final : public platform::Resolver {
public:
    // A test's own answer for a host; none means the default.
    using Rule = std::function<std::optional<tl::expected<std::vector<platform::ResolvedAddress>, std::string>>(
        const std::string& host)>;

    tl::expected<std::vector<platform::ResolvedAddress>, std::string> resolve(const std::string& host,
                                                                            uint16_t) override {
        ++calls;
        if (rule)
            if (auto answer = rule(host)) return *answer;
        auto v4 = parse_v4(host);
        if (!v4) return tl::unexpected(std::string("Name or service not known"));
        return std::vector<platform::ResolvedAddress>{*v4};
    }

    static std::optional<platform::ResolvedAddress> parse_v4(const std::string& host) {
        unsigned a, b, c, d;
        char extra;
        if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4) return std::nullopt;
        platform::ResolvedAddress address;
        address.ipv4 = true;
        address.v4 = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c), static_cast<uint8_t>(d)};
        return address;
    }
    static platform::ResolvedAddress v6() { return platform::ResolvedAddress{}; }

    Rule rule;
    std::atomic<int> calls{0};
};

class FakeConnector final : public platform::Connector {
public:
    // What a connect to the address does: true connects, false fails. The default connects.
    using Rule = std::function<bool(std::array<uint8_t, 4> address, std::stop_token stop)>;

    std::unique_ptr<platform::Connection> connect(std::array<uint8_t, 4> address, uint16_t,
                                                  std::chrono::nanoseconds, std::stop_token stop) override {
        ++calls;
        {
            std::lock_guard lock(mutex_);
            attempts_[address[3]]++;
        }
        if (rule && !rule(address, stop)) return nullptr;
        return std::make_unique<platform::Connection>();
    }
    // Connects made to 127.0.0.N so far.
    int attempts_to(uint8_t last_byte) {
        std::lock_guard lock(mutex_);
        return attempts_[last_byte];
    }

    Rule rule;
    std::atomic<int> calls{0};

private:
    std::mutex mutex_;
    std::map<uint8_t, int> attempts_;
};

}  // namespace corvyn::testing
