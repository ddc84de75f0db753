#pragma once

// A GET whose answer is read as text, for the look-ups that parse a document from a service.

#include <tl/expected.hpp>

#include <stop_token>
#include <string>

#include "net/http_client.h"

namespace corvyn::net {

// The body of an answer as UTF-8 text, decoded from the character set its content type declares
// (UTF-8 when it declares none); bytes that don't decode become U+FFFD.
std::string response_text(const HttpResponse& response);

// GET `url` and give the body as text. A transport failure or a status from 400 to 599 fails
// with the client's description.
tl::expected<std::string, std::string> get_text(HttpClient& client, const std::string& url,
                                                std::stop_token stop = {});

}  // namespace corvyn::net
