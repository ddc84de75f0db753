#pragma once

// Name resolution and timed TCP connects, for latency measurement: nothing is ever sent over a
// connection. Both calls block; callers run them on threads of their own.

#include <tl/expected.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace corvyn::platform {

// One address of a resolved host, in the resolver's order.
struct ResolvedAddress {
    bool ipv4 = false;
    std::array<uint8_t, 4> v4{};  // when ipv4
    bool operator==(const ResolvedAddress&) const = default;
};

class Resolver {
public:
    virtual ~Resolver() = default;
    // The addresses of host:port, or the resolver's error text.
    virtual tl::expected<std::vector<ResolvedAddress>, std::string> resolve(const std::string& host,
                                                                          uint16_t port) = 0;
};

// An open connection; destroying it closes it.
class Connection {
public:
    virtual ~Connection() = default;
};

class Connector {
public:
    virtual ~Connector() = default;
    // A TCP connection to address:port within `limit`, or none (refused, unreachable, too slow or
    // stopped).
    virtual std::unique_ptr<Connection> connect(std::array<uint8_t, 4> address, uint16_t port,
                                                std::chrono::nanoseconds limit,
                                                std::stop_token stop) = 0;
};

// The system's resolver and non-blocking sockets.
std::shared_ptr<Resolver> system_resolver();
std::shared_ptr<Connector> system_connector();

}  // namespace corvyn::platform
