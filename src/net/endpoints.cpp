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
    for (std::string* field : {&e.client_settings, &e.setup_cdn, &e.code_host_api, &e.code_host_raw,
                               &e.roblox_web, &e.roblox_apis, &e.roblox_games,
                               &e.roblox_thumbnails, &e.roblox_users, &e.server_location, &e.update_feed})
        *field = reroute_url(*field, base);
    e.cloud_region_host.clear();
    return e;
}

}  // namespace corvyn::net
