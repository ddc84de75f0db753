#pragma once

// The one HTTP client of the program's web look-ups (libcurl underneath): one shared pool of
// connections, DNS answers and TLS sessions; certificate checks always on; the system's proxy
// settings honoured; response bodies capped.

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvyn::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";  // GET, HEAD, POST, ...
    std::string url;
    Headers headers;
    std::string body;
    // Per-request overrides of the client's limits.
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::milliseconds> timeout;
    // A body larger than this fails with TooLarge (ignored when `on_body` takes the body).
    uint64_t max_body_bytes = 16u << 20;
    bool follow_redirects = true;
    // When set, the body is streamed here instead of being kept; returning false aborts.
    std::function<bool(std::string_view chunk)> on_body;
    // The status of the answer whose body follows, once its headers are in.
    std::function<void(long status)> on_status;
    // The same moment with the answer's headers (names lower-cased).
    std::function<void(long status, const Headers& headers)> on_headers;
    // Download progress: bytes so far and the announced total (0 when unknown).
    std::function<void(uint64_t now, uint64_t total)> on_progress;
};

struct HttpResponse {
    long status = 0;
    Headers headers;  // names lower-cased
    std::string body;
    // The value of a header (case-insensitive name), if present.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
    enum class Kind { Timeout, Connect, Resolve, Tls, TooLarge, Cancelled, InvalidUrl, Other };
    Kind kind = Kind::Other;
    std::string text;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Sends the request and gives back any answer (status checks are the caller's); fails only
    // when no answer came. The stop token aborts a running transfer.
    virtual tl::expected<HttpResponse, HttpError> send(const HttpRequest& request,
                                                      std::stop_token stop = {}) = 0;

    tl::expected<HttpResponse, HttpError> get(std::string url, std::stop_token stop = {}) {
        HttpRequest request;
        request.url = std::move(url);
        return send(request, stop);
    }
};

struct HttpClientConfig {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{8000};
    // The whole request, body included; zero sets no limit.
    std::chrono::milliseconds request_timeout{15000};
    // A request ends when no data arrive for this long, counted again after every read; zero
    // sets no such limit.
    std::chrono::milliseconds idle_timeout{0};
};

// The schemes a request may be redirected to: an https request never steps down to plain http
// ("https"); an http one may go to either ("http,https").
const char* redirect_protocols(std::string_view url);


// "Corvyn/0.3.8 (+https://corvyn.app)"
std::string default_user_agent();
// The shared client with the program's settings (user agent, 8 s to connect, 15 s a request).
std::shared_ptr<HttpClient> make_http_client(HttpClientConfig config = {});
// The same, telling when the HTTP library can't be set up instead of failing every request.
tl::expected<std::shared_ptr<HttpClient>, std::string> try_make_http_client(HttpClientConfig config);

}  // namespace corvyn::net
