#include "roblox/web.h"

#include <fmt/format.h>

#include "util/json.h"

namespace corvyn::roblox {

tl::expected<uint64_t, std::string> lookup_place_universe(net::HttpClient& client,
                                                          std::string_view apis_base,
                                                          uint64_t place_id,
                                                          std::stop_token stop) {
    net::HttpRequest request;
    request.url = fmt::format("{}/universes/v1/places/{}/universe", apis_base, place_id);
    request.headers.emplace_back("Accept", "application/json");
    request.max_body_bytes = 64 * 1024;
    auto response = client.send(request, stop);
    if (!response) return tl::unexpected(response.error().text);
    if (response->status != 200)
        return tl::unexpected(fmt::format("the universes service answered {}", response->status));
    auto value = json::parse(response->body);
    if (!value) return tl::unexpected("the universes service sent " + value.error().text());
    const json::Value* universe = value->is_object() ? value->find("universeId") : nullptr;
    if (!universe) return tl::unexpected(std::string("the universes service sent no universe"));
    if (universe->is_null()) return tl::unexpected(std::string(kNoSuchPlace));
    auto id = json::read_u64(*universe);
    if (!id) return tl::unexpected("the universes service sent " + id.error().text());
    return *id;
}

}  // namespace corvyn::roblox
