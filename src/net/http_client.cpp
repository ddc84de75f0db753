/*
 * Carries out HTTP requests with libcurl behind the HttpClient interface. make_http_client and
 * try_make_http_client run the one-time library setup and build a CurlHttpClient. Its Share lets
 * every request of that client reuse DNS answers, TLS sessions and connections under per-kind
 * mutexes. Each send makes a fresh easy handle and a Transfer record that the write, header and
 * progress callbacks share. The callbacks fill the response or stop the transfer by setting a
 * flag, and send turns the flags or curl's result code into an HttpError.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

#include "core/project.h"
#include "util/text.h"

namespace corvyn::net {

namespace {

// Runs curl_global_init at most once per process, even with concurrent callers, and gives every
// later caller that first result, so a failed setup keeps being reported.
CURLcode global_init() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

// Connections, DNS answers and TLS sessions shared by every request of one client.
class Share {
public:
    // The share handle keeps a pointer to this object as its lock user data; that pointer stays
    // valid because the mutex array makes Share neither copyable nor movable. A failed
    // curl_share_init leaves share_ null, which ready() reports.
    Share() {
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
    ~Share() { curl_share_cleanup(share_); }
    CURLSH* handle() const { return share_; }

private:
    // libcurl calls these around each access to shared data. The data kind picks the mutex, so
    // DNS, TLS session and connection data lock independently, and the access mode is ignored.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Share*>(user)->mutex_for(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Share*>(user)->mutex_for(data).unlock();
    }
    std::mutex& mutex_for(curl_lock_data data) {
        return mutexes_[static_cast<size_t>(data) % std::size(mutexes_)];
    }

    CURLSH* share_;
    std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

// Per-request state the three callbacks reach through their user-data pointer; it lives on send's
// stack during curl_easy_perform. The flags record which callback stopped the transfer, because
// curl reports that only as a generic abort.
struct Transfer {
    CURL* easy;
    const HttpRequest* request;
    HttpResponse* response;
    std::stop_token stop;
    std::chrono::milliseconds idle_limit{0};
    // The clock starts when the record is made, so the idle limit also covers connecting and the
    // wait for the first byte.
    std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
    bool too_large = false;
    bool sink_refused = false;
    bool idle_too_long = false;
};

// Hands each chunk to on_body or appends it to the body. Returning 0 instead of n makes libcurl
// abort the transfer; send then reports the flag's meaning.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->last_data = std::chrono::steady_clock::now();
    std::string_view chunk(data, n);
    if (t->request->on_body) {
        if (!t->request->on_body(chunk)) {
            t->sink_refused = true;
            return 0;
        }
        return n;
    }
    // With the default cap of 16 MiB (16777216 bytes), 16777000 bytes held plus a 300-byte chunk
    // fails as TooLarge.
    if (t->response->body.size() + n > t->request->max_body_bytes) {
        t->too_large = true;
        return 0;
    }
    t->response->body.append(chunk);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->last_data = std::chrono::steady_clock::now();
    std::string_view line(data, n);
    // The blank line ends a header block, so each answer's status and headers are reported once; a
    // followed redirect reports once per answer.
    if ((line == "\r\n" || line == "\n") && (t->request->on_status || t->request->on_headers)) {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        if (t->request->on_status) t->request->on_status(status);
        if (t->request->on_headers) t->request->on_headers(status, t->response->headers);
        return n;
    }
    if (line.substr(0, 5) == "HTTP/") {
        // A new response (after a redirect or 100-continue) starts its own header list.
        t->response->headers.clear();
        return n;
    }
    // Lines without a colon are passed over; names are lower-cased, and both name and value are
    // trimmed.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name = util::ascii_lower(util::trim_ascii(line.substr(0, colon)));
    std::string value(util::trim_ascii(line.substr(colon + 1)));
    t->response->headers.emplace_back(std::move(name), std::move(value));
    return n;
}

// libcurl calls this repeatedly, even while no data flow; a nonzero return aborts with
// CURLE_ABORTED_BY_CALLBACK. Cancellation is checked first, then the idle limit, so on_progress is
// never told about a transfer being stopped.
int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop.stop_requested()) return 1;
    // With a 30000 ms limit and the last data 30001 ms ago, the transfer ends as a Timeout; a zero
    // limit skips this check.
    if (t->idle_limit.count() > 0 && std::chrono::steady_clock::now() - t->last_data > t->idle_limit) {
        t->idle_too_long = true;
        return 1;
    }
    if (t->request->on_progress)
        t->request->on_progress(static_cast<uint64_t>(now), static_cast<uint64_t>(total));
    return 0;
}

HttpError::Kind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return HttpError::Kind::Timeout;
        case CURLE_COULDNT_CONNECT: return HttpError::Kind::Connect;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return HttpError::Kind::Resolve;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: return HttpError::Kind::Tls;
        case CURLE_ABORTED_BY_CALLBACK: return HttpError::Kind::Cancelled;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return HttpError::Kind::InvalidUrl;
        default: return HttpError::Kind::Other;
    }
}

}  // namespace

const char* redirect_protocols(std::string_view url) {
    constexpr std::string_view secure = "https://";
    if (url.size() >= secure.size() && util::ascii_iequals(url.substr(0, secure.size()), secure))
        return "https";
    return "http,https";
}

namespace {

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(HttpClientConfig config) : config_(std::move(config)) {}
    bool ready() const { return share_.handle() != nullptr; }

    tl::expected<HttpResponse, HttpError> send(const HttpRequest& request,
                                              std::stop_token stop) override {
        // A token that has already been stopped fails before a handle is made; a later stop is
        // caught in on_progress.
        if (stop.stop_requested())
            return tl::unexpected(HttpError{HttpError::Kind::Cancelled, "request cancelled"});
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
        if (!easy) return tl::unexpected(HttpError{HttpError::Kind::Other, "couldn't start a request"});
        CURL* h = easy.get();
        HttpResponse response;
        Transfer transfer{h, &request, &response, stop};
        transfer.idle_limit = config_.idle_timeout;
        char error_buffer[CURL_ERROR_SIZE] = {0};

        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_SHARE, share_.handle());
        curl_easy_setopt(h, CURLOPT_USERAGENT, config_.user_agent.c_str());
        // The first URL may only use http or https, and a redirect from an https URL may only go
        // to https, never down to plain http.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(request.url));
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // The empty string asks for every encoding libcurl supports, and libcurl decodes the body
        // before on_write sees it.
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        // A request's own limits override the client's; the defaults are 8000 ms to connect and
        // 15000 ms in all, and a zero total sets no limit.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.connect_timeout.value_or(config_.connect_timeout).count()));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(request.timeout.value_or(config_.request_timeout).count()));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

        // HEAD asks for headers only. POST always sends the body, even when it is empty. Any other
        // method except GET is sent by name, with a body only when one is given.
        if (request.method == "HEAD") {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else if (request.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            // libcurl reads the body from the request's buffer without copying it, so the request
            // must outlive curl_easy_perform, which it does here.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        } else if (request.method != "GET") {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            if (!request.body.empty()) {
                curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            }
        }

        curl_slist* header_list = nullptr;
        for (const auto& [name, value] : request.headers)
            header_list = curl_slist_append(header_list, fmt::format("{}: {}", name, value).c_str());
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(header_list, &curl_slist_free_all);
        if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);

        CURLcode code = curl_easy_perform(h);
        // The flags are checked before the curl code because each of them stopped the transfer
        // through a callback, which curl reports only as a write error or a callback abort.
        if (transfer.too_large)
            return tl::unexpected(HttpError{HttpError::Kind::TooLarge,
                                            fmt::format("the response is larger than {} bytes",
                                                        request.max_body_bytes)});
        if (transfer.idle_too_long)
            return tl::unexpected(HttpError{HttpError::Kind::Timeout,
                                            fmt::format("no data arrived for {} ms",
                                                        config_.idle_timeout.count())});
        if (transfer.sink_refused)
            return tl::unexpected(HttpError{HttpError::Kind::Cancelled, "the download was stopped"});
        if (code != CURLE_OK) {
            std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
            return tl::unexpected(HttpError{kind_of(code), std::move(text)});
        }
        // Any status counts as success here, 404 and 500 included, and judging it is left to the
        // caller. When redirects are followed, it is the last answer's status.
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
        return response;
    }

private:
    HttpClientConfig config_;
    Share share_;
};

}  // namespace

// Returns the first header with a matching name; because the list is cleared at each new status
// line, it comes from the last answer.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (util::ascii_iequals(key, name)) return value;
    return std::nullopt;
}

std::string default_user_agent() {
    return fmt::format("Corvyn/{} (+https://{})", kVersion, kProjectSite);
}

// The setup result is ignored here, so a failed setup shows up as failing requests;
// try_make_http_client reports it instead.
std::shared_ptr<HttpClient> make_http_client(HttpClientConfig config) {
    global_init();
    if (config.user_agent.empty()) config.user_agent = default_user_agent();
    return std::make_shared<CurlHttpClient>(std::move(config));
}

// Reports two failures as text: a curl error from global setup, and a share handle that couldn't
// be created, found through ready().
tl::expected<std::shared_ptr<HttpClient>, std::string> try_make_http_client(HttpClientConfig config) {
    if (CURLcode code = global_init(); code != CURLE_OK)
        return tl::unexpected(std::string("the HTTP library couldn't start: ") + curl_easy_strerror(code));
    if (config.user_agent.empty()) config.user_agent = default_user_agent();
    auto client = std::make_shared<CurlHttpClient>(std::move(config));
    if (!client->ready()) return tl::unexpected(std::string("the HTTP library couldn't start"));
    return client;
}

}  // namespace corvyn::net
