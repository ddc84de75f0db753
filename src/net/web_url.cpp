#include "net/web_url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "util/text.h"

namespace corvyn::net {

namespace {

// Percent-encode sets of the URL standard for the parts we serialise.
bool in_path_set(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
           c == '`' || c == '{' || c == '}';
}
bool in_query_set(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
}
bool in_fragment_set(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_userinfo_set(unsigned char c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

template <typename InSet>
std::string percent_encode(std::string_view text, InSet in_set) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (in_set(c))
            out += fmt::format("%{:02X}", c);
        else
            out += ch;
    }
    return out;
}

struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    CurlText out;
    if (curl_url_get(url, part, &out.text, 0) != CURLUE_OK || out.text == nullptr)
        return std::nullopt;
    return std::string(out.text);
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view link) {
    // As browsers read a link: tabs and line breaks vanish, "\" before the query is "/".
    std::string text;
    text.reserve(link.size());
    bool before_query = true;
    for (char c : link) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '?' || c == '#') before_query = false;
        text += (before_query && c == '\\') ? '/' : c;
    }
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK)
        return std::nullopt;

    WebUrl out;
    out.scheme = util::ascii_lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
    const std::string& scheme = out.scheme;
    out.host = util::ascii_lower(url_part(url.get(), CURLUPART_HOST).value_or(""));
    out.path = percent_encode(url_part(url.get(), CURLUPART_PATH).value_or("/"), in_path_set);
    if (out.path.empty() || out.path.front() != '/') out.path.insert(out.path.begin(), '/');
    if (auto query = url_part(url.get(), CURLUPART_QUERY))
        out.query = percent_encode(*query, in_query_set);
    auto fragment = url_part(url.get(), CURLUPART_FRAGMENT);
    auto user = url_part(url.get(), CURLUPART_USER).value_or("");
    auto password = url_part(url.get(), CURLUPART_PASSWORD).value_or("");
    auto port = url_part(url.get(), CURLUPART_PORT);
    if (port && ((scheme == "https" && *port == "443") || (scheme == "http" && *port == "80")))
        port.reset();

    std::string s = scheme + "://";
    if (!user.empty() || !password.empty()) {
        s += percent_encode(user, in_userinfo_set);
        if (!password.empty()) {
            s += ':';
            s += percent_encode(password, in_userinfo_set);
        }
        s += "@";
    }
    s += out.host;
    // Appended piece by piece: GCC 12 at -O3 warns wrongly on `"x" + std::string`.
    if (port) {
        s += ':';
        s += *port;
    }
    s += out.path;
    if (out.query) {
        s += '?';
        s += *out.query;
    }
    if (fragment) {
        s += '#';
        s += percent_encode(*fragment, in_fragment_set);
    }
    out.serialised = std::move(s);
    return out;
}

}  // namespace corvyn::net
