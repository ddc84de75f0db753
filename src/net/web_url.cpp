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

bool in_c0_control_set(unsigned char c) { return c < 0x20 || c >= 0x7F; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme a link starts with: a letter, then letters, digits, "+", "-" or ".", ended by ":";
// lower-cased. None when the link starts otherwise (a relative address).
std::optional<std::string> leading_scheme(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos || !is_ascii_alpha(text[0])) return std::nullopt;
    for (char c : text.substr(0, colon))
        if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    return util::ascii_lower(text.substr(0, colon));
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// A scheme followed by an opaque path ("javascript:…", "mailto:…"): no host.
WebUrl opaque_url(std::string scheme, std::string_view rest) {
    std::optional<std::string_view> fragment;
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    WebUrl out;
    out.scheme = std::move(scheme);
    if (size_t question = rest.find('?'); question != std::string_view::npos) {
        out.query = percent_encode(rest.substr(question + 1), in_query_set);
        rest = rest.substr(0, question);
    }
    out.path = percent_encode(rest, in_c0_control_set);
    out.serialised = out.scheme + ":" + out.path;
    if (out.query) {
        out.serialised += '?';
        out.serialised += *out.query;
    }
    if (fragment) {
        out.serialised += '#';
        out.serialised += percent_encode(*fragment, in_fragment_set);
    }
    return out;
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
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK) {
        // curl reads only the schemes it speaks, and only as "scheme://…"; any other scheme still
        // makes an absolute URL, with a host after "//" or else an opaque path.
        auto scheme = leading_scheme(text);
        if (!scheme) return std::nullopt;
        const std::string_view rest = std::string_view(text).substr(scheme->size() + 1);
        if (!rest.starts_with("//")) {
            if (is_special_scheme(*scheme)) return std::nullopt;
            return opaque_url(std::move(*scheme), rest);
        }
        if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK)
            return std::nullopt;
    }

    WebUrl out;
    out.scheme = util::ascii_lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
    const std::string& scheme = out.scheme;
    out.host = util::ascii_lower(url_part(url.get(), CURLUPART_HOST).value_or(""));
    // curl decodes the host's escapes once. A "%" left after that ("%2541") would be decoded again
    // when the normalised text is read, so that text wouldn't stand for the same host; browsers
    // refuse a "%" in a host too.
    if (out.host.find('%') != std::string::npos) return std::nullopt;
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
