/*
 * Supplies the default name resolver and TCP connector behind the Resolver and Connector
 * interfaces; system_resolver and system_connector create them, and neither keeps state. The
 * resolver asks getaddrinfo for stream addresses of any family and copies out the IPv4 bytes. The
 * connector starts a nonblocking IPv4 connect and polls in short slices, so a deadline or a stop
 * request ends the wait early. A successful connect hands its descriptor to a SocketConnection,
 * which then owns it.
 */
#include "platform/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/fd.h"

namespace corvyn::platform {

namespace {

using Steady = std::chrono::steady_clock;
// A stop request is noticed within this long while a connect is pending.
constexpr std::chrono::milliseconds kStopCheck{20};

class SystemResolver final : public Resolver {
public:
    tl::expected<std::vector<ResolvedAddress>, std::string> resolve(const std::string& host,
                                                                  uint16_t port) override {
        addrinfo hints{};
        // AF_UNSPEC asks for both IPv4 and IPv6 results; the port goes in as a decimal service
        // string, so 443 becomes "443".
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
            return tl::unexpected(std::string(::gai_strerror(rc)));
        std::vector<ResolvedAddress> out;
        for (addrinfo* a = found; a; a = a->ai_next) {
            ResolvedAddress address;
            // Only IPv4 entries get the flag and address bytes; entries of other families are
            // still appended in the resolver's order, with ResolvedAddress's default fields.
            if (a->ai_family == AF_INET) {
                address.ipv4 = true;
                const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
                std::memcpy(address.v4.data(), &in->sin_addr, 4);
            }
            out.push_back(address);
        }
        ::freeaddrinfo(found);
        return out;
    }
};

class SocketConnection final : public Connection {
public:
    explicit SocketConnection(Fd fd) : fd_(std::move(fd)) {}

private:
    Fd fd_;
};

class SystemConnector final : public Connector {
public:
    std::unique_ptr<Connection> connect(std::array<uint8_t, 4> address, uint16_t port,
                                        std::chrono::nanoseconds limit,
                                        std::stop_token stop) override {
        Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.valid()) return nullptr;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        std::memcpy(&to.sin_addr, address.data(), 4);
        // A return of 0 is immediate success; otherwise only EINPROGRESS means the connect is
        // still pending and worth waiting for.
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
            return std::make_unique<SocketConnection>(std::move(fd));
        if (errno != EINPROGRESS) return nullptr;
        const auto deadline = Steady::now() + limit;
        while (true) {
            if (stop.stop_requested()) return nullptr;
            const auto now = Steady::now();
            if (now >= deadline) return nullptr;
            // Each poll waits at most 20 ms, so a 1 s limit checks the stop token about 50 times.
            // ceil turns a 0.5 ms remainder into a 1 ms wait rather than a busy 0.
            const auto wait = std::min<std::chrono::nanoseconds>(deadline - now, kStopCheck);
            pollfd p{fd.get(), POLLOUT, 0};
            const int ms = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(wait).count());
            int rc = ::poll(&p, 1, ms);
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) return nullptr;
            // A quiet poll loops back to check the stop token and the deadline again.
            if (rc == 0) continue;
            int error = 0;
            socklen_t size = sizeof error;
            // Writability only means the attempt finished; SO_ERROR tells whether it succeeded,
            // since a refused connect also becomes writable. Every failure returns nullptr without
            // detail.
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
                return nullptr;
            return std::make_unique<SocketConnection>(std::move(fd));
        }
    }
};

}  // namespace

std::shared_ptr<Resolver> system_resolver() { return std::make_shared<SystemResolver>(); }
std::shared_ptr<Connector> system_connector() { return std::make_shared<SystemConnector>(); }

}  // namespace corvyn::platform
