/*
 * Turns an HTTP answer into UTF-8 text. response_text reads the charset parameter of the content
 * type, then either widens each Latin-1 byte to its UTF-8 form or passes the body through lossy
 * UTF-8 decoding. get_text sends a GET through the client and hands any answer whose status is not
 * from 400 to 599 to response_text.
 */
#include "net/fetch_text.h"

#include <fmt/format.h>

#include "util/text.h"

namespace corvyn::net {

std::string response_text(const HttpResponse& response) {
    std::string charset;
    if (auto type = response.header("content-type")) {
        std::string lower = util::ascii_lower(*type);
        if (auto at = lower.find("charset="); at != std::string::npos) {
            // The charset value is trimmed, cut at the first ';' and unquoted, so `text/html;
            // Charset="ISO-8859-1"` ends as iso-8859-1 and takes the Latin-1 path.
            charset = std::string(util::trim_ascii(lower.substr(at + 8)));
            charset = charset.substr(0, charset.find(';'));
            if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
                charset = charset.substr(1, charset.size() - 2);
        }
    }
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1") {
        std::string out;
        for (unsigned char c : response.body) util::append_utf8(out, c);
        return out;
    }
    return util::utf8_lossy(response.body);
}

tl::expected<std::string, std::string> get_text(HttpClient& client, const std::string& url,
                                                std::stop_token stop) {
    auto response = client.get(url, stop);
    if (!response) return tl::unexpected(response.error().text);
    if (response->status >= 400 && response->status <= 599)
        return tl::unexpected(fmt::format("HTTP status {} for url ({})", response->status, url));
    return response_text(*response);
}

}  // namespace corvyn::net
