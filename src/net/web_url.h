#pragma once

// Web addresses read as a browser reads them, for the links Corvyn accepts from the user and the
// page: the parts it checks and the normalised text it hands on.

#include <optional>
#include <string>
#include <string_view>

namespace corvyn::net {

struct WebUrl {
    std::string scheme;  // ASCII lower case
    std::string host;    // ASCII lower case; empty for a URL without one
    std::string path;    // encoded; begins with "/" unless opaque ("javascript:alert(1)")
    std::optional<std::string> query;  // encoded, without "?"
    std::string serialised;            // the whole normalised address
};

// An absolute URL (tabs and line breaks dropped, "\" before the query read as "/"), or none when
// it doesn't parse.
std::optional<WebUrl> parse_web_url(std::string_view link);

}  // namespace corvyn::net
