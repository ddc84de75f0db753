/*
 * Fetches a JSON document over HTTP and turns every failure into one short text naming the host.
 * get_json_value sends a plain GET and sorts the outcome into no answer, a rate limit, a status
 * outside 200–299, or a body that isn't JSON. url_host_text gets the host name through libcurl's
 * URL parser. status_text adds the standard reason phrase from a fixed table.
 */
#include "net/json_get.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <memory>
#include <utility>

#include "util/text.h"

namespace corvyn::net {

namespace {

// These free the URL handle and the strings libcurl allocates, on every return path of
// url_scheme_host.
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

// RFC 9110's reason phrases and the registry's later ones.
constexpr std::pair<long, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The client's one-line description of a request that got no answer.
std::string send_failure(const HttpError& error, std::string_view url) {
    // Only a malformed URL or an unsupported scheme gets its own wording. Every other kind shares
    // one text, and the client's detail text is dropped.
    switch (error.kind) {
        case HttpError::Kind::InvalidUrl: return fmt::format("builder error for url ({})", url);
        default: return fmt::format("error sending request for url ({})", url);
    }
}

}  // namespace

std::optional<UrlSchemeHost> url_scheme_host(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return std::nullopt;
    const std::string text(url);
    // CURLU_NON_SUPPORT_SCHEME accepts a URL whatever its scheme; a text without a scheme, such as
    // "/games", fails because no base is set.
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    CurlText scheme, host;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK || !scheme.text)
        return std::nullopt;
    // A URL whose host is missing or empty also gives none.
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK || !host.text ||
        !*host.text)
        return std::nullopt;
    return UrlSchemeHost{util::ascii_lower(scheme.text), util::ascii_lower(host.text)};
}

// An unparsable URL yields "", so failure texts then carry an empty host, as in "couldn't reach :
// ...".
std::string url_host_text(std::string_view url) {
    auto parts = url_scheme_host(url);
    return parts ? std::move(parts->host) : std::string();
}

// Searches the table in order: 404 gives "404 Not Found", and 299 gives "299 <unknown status
// code>".
std::string status_text(long status) {
    for (const auto& [code, phrase] : kReasonPhrases)
        if (code == status) return fmt::format("{} {}", status, phrase);
    return fmt::format("{} <unknown status code>", status);
}

std::string undecodable_answer(std::string_view url) {
    return fmt::format("unexpected answer from {}: error decoding response body", url_host_text(url));
}

// The request sets only the URL, so the client's default body cap, timeouts and redirect following
// apply.
tl::expected<json::Value, std::string> get_json_value(HttpClient& client, std::string_view url,
                                                      std::stop_token stop) {
    HttpRequest request;
    request.url = std::string(url);
    auto response = client.send(request, stop);
    const std::string host = url_host_text(url);
    if (!response) {
        // A body past the client's cap did get an answer; it broke off while being read.
        if (response.error().kind == HttpError::Kind::TooLarge)
            return tl::unexpected(
                fmt::format("unexpected answer from {}: request or response body error", host));
        return tl::unexpected(
            fmt::format("couldn't reach {}: {}", host, send_failure(response.error(), url)));
    }
    // Status 429 is tested before the range check so that it gets its own advice instead of
    // "answered 429 Too Many Requests".
    if (response->status == 429)
        return tl::unexpected(fmt::format("{} is limiting requests; try again in a minute", host));
    // 503 from api.example.com reads "api.example.com answered 503 Service Unavailable"; 3xx codes
    // fail the same way.
    if (response->status < 200 || response->status > 299)
        return tl::unexpected(fmt::format("{} answered {}", host, status_text(response->status)));
    // A 2xx body that isn't JSON fails with the same text as a record that get_json can't read.
    auto value = json::parse(response->body);
    if (!value) return tl::unexpected(undecodable_answer(url));
    return std::move(*value);
}

}  // namespace corvyn::net
