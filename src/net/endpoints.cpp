#include "net/endpoints.h"

namespace corvyn::net {

std::string reroute_url(std::string_view url, std::string_view base) {
    for (std::string_view scheme : {"https://", "http://"}) {
        if (url.substr(0, scheme.size()) == scheme) {
            std::string out(base);
            while (!out.empty() && out.back() == '/') out.pop_back();
            out += '/';
            out += url.substr(scheme.size());
            return out;
        }
    }
    return std::string(url);
}

Endpoints Endpoints::rerouted_to(std::string_view base) const {
    Endpoints e = *this;
    const std::string moved = rerouted_base.empty() ? std::string() : rerouted_base + "/";
    for (std::string* field : {&e.client_settings, &e.setup_cdn, &e.code_host_api, &e.code_host_raw,
                               &e.roblox_web, &e.roblox_apis, &e.roblox_games,
                               &e.roblox_thumbnails, &e.roblox_users, &e.server_location, &e.update_feed}) {
        // An address already moved under another base moves under the new one instead.
        if (!moved.empty() && field->starts_with(moved)) *field = "https://" + field->substr(moved.size());
        *field = reroute_url(*field, base);
    }
    e.cloud_region_host.clear();
    e.rerouted_base = std::string(base);
    return e;
}

}  // namespace corvyn::net
