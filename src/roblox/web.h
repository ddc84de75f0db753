#pragma once

// Roblox's public web APIs, asked through the program's one HTTP client.

#include <tl/expected.hpp>

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace corvyn::roblox {

inline constexpr std::string_view kNoSuchPlace = "that place doesn't exist";

// The universe a place belongs to: GET {apis}/universes/v1/places/{placeId}/universe, reading
// "universeId". A null universe is "that place doesn't exist"; any other failure is a short
// text. The stop token abandons the request in flight.
tl::expected<uint64_t, std::string> lookup_place_universe(net::HttpClient& client,
                                                          std::string_view apis_base,
                                                          uint64_t place_id,
                                                          std::stop_token stop = {});

}  // namespace corvyn::roblox
