#pragma once

// The one JSON GET of the web look-ups (games, users, server locations, server lists): a plain
// GET of a URL the caller built, whose answer is read into the caller's record. Every way it can
// fail becomes one short lower-case text naming the host, for the caller to log, show or drop.

#include <tl/expected.hpp>

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "util/json.h"

namespace corvyn::net {

// The scheme and host of an absolute URL as the URL parser writes them: both in lower case, an
// IPv4 host dotted, an IPv6 host in brackets. None when the text isn't an absolute URL with a host.
struct UrlSchemeHost {
    std::string scheme;
    std::string host;
};
std::optional<UrlSchemeHost> url_scheme_host(std::string_view url);

// The host of an absolute URL as the URL parser writes it (a domain in lower case, an IPv4
// address dotted, an IPv6 address in brackets; no port, no user), or "" when there is none.
std::string url_host_text(std::string_view url);

// "404 Not Found"; a code without a standard reason phrase reads "599 <unknown status code>".
std::string status_text(long status);

// The answer of a GET as one JSON value, or the failure text:
//   "couldn't reach {host}: {e}", "{host} is limiting requests; try again in a minute",
//   "{host} answered {status}", "unexpected answer from {host}: {e}".
tl::expected<json::Value, std::string> get_json_value(HttpClient& client, std::string_view url,
                                                      std::stop_token stop = {});

// The failure text of an answer that is JSON but not the expected record.
std::string undecodable_answer(std::string_view url);

// A GET whose answer `read` (const json::Value& -> tl::expected<T, json::Error>) turns into the
// record; a record that can't be read fails like a body that isn't JSON.
template <typename T, typename Read>
tl::expected<T, std::string> get_json(HttpClient& client, std::string_view url, Read&& read,
                                      std::stop_token stop = {}) {
    auto value = get_json_value(client, url, stop);
    if (!value) return tl::unexpected(std::move(value.error()));
    tl::expected<T, json::Error> record = read(*value);
    if (!record) return tl::unexpected(undecodable_answer(url));
    return std::move(*record);
}

}  // namespace corvyn::net
