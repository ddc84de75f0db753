/*
 * Fetches Roblox web data and turns the JSON answers into the program's types. Each request goes
 * through net::get_json with a reader that fills a Field table via read_object, so a failed
 * request or unreadable answer comes back as get_json's message text; answers that read fine but
 * hold nothing become this file's own messages such as kNoSuchPlace or kGameUnavailable. Game info
 * takes two requests, the second only for an optional icon.
 */
#include "roblox/web.h"

#include <fmt/format.h>

#include <vector>

#include "net/answer_reading.h"
#include "net/json_get.h"
#include "util/json.h"

namespace corvyn::roblox {

namespace {

using json::Error;
using json::Field;
using json::Value;

using net::answers::read_list;
using net::answers::read_object;

tl::expected<std::optional<std::string>, Error> read_optional_string(const Value& value) {
    return json::read_optional<std::string>(value, json::read_string);
}

tl::expected<std::optional<uint64_t>, Error> read_optional_u64(const Value& value) {
    return json::read_optional<uint64_t>(value, json::read_u64);
}

// Only the fields of a games answer entry that fetch_game_info uses; the creator object is
// flattened to its name.
struct GamesEntry {
    uint64_t id = 0;
    std::string name;
    uint64_t root_place_id = 0;
    std::string creator;
};

tl::expected<std::string, Error> read_creator(const Value& value) {
    std::string name;
    // Reads the nested creator object and keeps only its name.
    const Field fields[] = {json::field_into("name", name, json::read_string, true)};
    if (auto read = read_object(value, "Creator", fields); !read) return tl::unexpected(read.error());
    return name;
}

tl::expected<GamesEntry, Error> read_games_entry(const Value& value) {
    GamesEntry entry;
    const Field fields[] = {
        json::field_into("id", entry.id, json::read_u64, true),
        json::field_into("name", entry.name, json::read_string, true),
        json::field_into("rootPlaceId", entry.root_place_id, json::read_u64, true),
        json::field_into("creator", entry.creator, read_creator, true),
    };
    if (auto read = read_object(value, "GameEntry", fields); !read) return tl::unexpected(read.error());
    return entry;
}

struct ThumbnailEntry {
    std::string state;
    std::optional<std::string> image_url;
};

tl::expected<ThumbnailEntry, Error> read_thumbnail_entry(const Value& value) {
    ThumbnailEntry entry;
    // Only state carries the trailing true; imageUrl goes into an optional that fetch_game_info
    // tests before use.
    const Field fields[] = {
        json::field_into("state", entry.state, json::read_string, true),
        json::field_into("imageUrl", entry.image_url, read_optional_string),
    };
    if (auto read = read_object(value, "Thumbnail", fields); !read) return tl::unexpected(read.error());
    return entry;
}

// {"data": [...]} with the entries read by `read`.
template <typename T, typename Read>
auto data_reader(std::string_view name, Read read) {
    // The returned reader captures the answer name and the entry reader by value, so it outlives
    // this call; each element of "data" is read with `read` through read_list.
    return [name, read](const Value& value) -> tl::expected<std::vector<T>, Error> {
        std::vector<T> data;
        const Field fields[] = {json::field_into(
            "data", data, [&](const Value& v) { return read_list<T>(v, read); }, true)};
        if (auto ok = read_object(value, name, fields); !ok) return tl::unexpected(ok.error());
        return data;
    };
}

tl::expected<ServerLocation, Error> read_location(const Value& value) {
    ServerLocation location;
    const Field fields[] = {
        json::field_into("city", location.city, json::read_string),
        json::field_into("region", location.region, json::read_string),
        json::field_into("country_name", location.country_name, json::read_string),
        json::field_into("country_code", location.country_code, json::read_string),
    };
    if (auto read = read_object(value, "Location", fields); !read) return tl::unexpected(read.error());
    return location;
}

}  // namespace

tl::expected<uint64_t, std::string> lookup_place_universe(net::HttpClient& client,
                                                          std::string_view apis_base,
                                                          uint64_t place_id,
                                                          std::stop_token stop) {
    const std::string url = fmt::format("{}/universes/v1/places/{}/universe", apis_base, place_id);
    // Unlike the other fetches here, this one passes the stop token on to get_json.
    auto universe = net::get_json<std::optional<uint64_t>>(
        client, url,
        [](const Value& value) -> tl::expected<std::optional<uint64_t>, Error> {
            std::optional<uint64_t> id;
            // A universeId that read_optional_u64 yields as empty becomes kNoSuchPlace below
            // rather than a read error.
            const Field fields[] = {json::field_into("universeId", id, read_optional_u64)};
            if (auto read = read_object(value, "UniverseAnswer", fields); !read)
                return tl::unexpected(read.error());
            return id;
        },
        stop);
    // Request and reading errors arrive as get_json's text and are passed on unchanged.
    if (!universe) return tl::unexpected(std::move(universe.error()));
    if (!*universe) return tl::unexpected(std::string(kNoSuchPlace));
    return **universe;
}

tl::expected<GameInfo, std::string> fetch_game_info(net::HttpClient& client,
                                                    const net::Endpoints& endpoints,
                                                    uint64_t universe_id) {
    auto games = net::get_json<std::vector<GamesEntry>>(
        client, fmt::format("{}/v1/games?universeIds={}", endpoints.roblox_games, universe_id),
        data_reader<GamesEntry>("GamesAnswer", read_games_entry));
    if (!games) return tl::unexpected(std::move(games.error()));
    const GamesEntry* entry = nullptr;
    // The answer is a list, so the entry whose id matches the requested universe is taken; a list
    // without it, an empty one included, gives kGameUnavailable.
    for (const auto& game : *games)
        if (game.id == universe_id) {
            entry = &game;
            break;
        }
    if (!entry) return tl::unexpected(std::string(kGameUnavailable));

    // icon_url starts empty and is filled only by the thumbnail step below.
    GameInfo info{universe_id, entry->root_place_id, entry->name, entry->creator, std::nullopt};
    // Only the first thumbnail counts; any failure here just leaves the icon out.
    auto icons = net::get_json<std::vector<ThumbnailEntry>>(
        client,
        fmt::format("{}/v1/games/icons?universeIds={}&size=512x512&format=Png&isCircular=false"
                    "&returnPolicy=PlaceHolder",
                    endpoints.roblox_thumbnails, universe_id),
        data_reader<ThumbnailEntry>("ThumbnailsAnswer", read_thumbnail_entry));
    if (icons && !icons->empty()) {
        const ThumbnailEntry& first = icons->front();
        // The icon is kept only when the first entry's state is "Completed" and its URL is an
        // https link on the image domain; any other state leaves it out.
        if (first.state == "Completed" && first.image_url && is_roblox_image_url(*first.image_url))
            info.icon_url = first.image_url;
    }
    return info;
}

tl::expected<RobloxUser, std::string> fetch_roblox_user(net::HttpClient& client,
                                                        const net::Endpoints& endpoints,
                                                        uint64_t user_id) {
    // One request; the answer's id, name and displayName fill the RobloxUser, and any failure
    // comes back as get_json's text.
    return net::get_json<RobloxUser>(
        client, fmt::format("{}/v1/users/{}", endpoints.roblox_users, user_id),
        [](const Value& value) -> tl::expected<RobloxUser, Error> {
            RobloxUser user;
            const Field fields[] = {
                json::field_into("id", user.id, json::read_u64, true),
                json::field_into("name", user.name, json::read_string, true),
                json::field_into("displayName", user.display_name, json::read_string, true),
            };
            if (auto read = read_object(value, "UserAnswer", fields); !read)
                return tl::unexpected(read.error());
            return user;
        });
}

bool is_dotted_ipv4(std::string_view text) {
    // Four parts of at most three digits plus three dots make 15 characters, so anything longer
    // can't match.
    if (text.size() > 15) return false;
    int parts = 0;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        // With no dot left, npos takes the rest of the text as the last part.
        std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (part.empty() || part.size() > 3) return false;
        for (char c : part)
            if (c < '0' || c > '9') return false;
        if (part.size() > 1 && part[0] == '0') return false;
        int number = 0;
        for (char c : part) number = number * 10 + (c - '0');
        if (number > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

tl::expected<ServerLocation, std::string> locate_server(net::HttpClient& client,
                                                        const net::Endpoints& endpoints,
                                                        std::string_view address) {
    // The check runs before any request, so only digits and dots are placed into the query string.
    if (!is_dotted_ipv4(address)) return tl::unexpected(std::string(kNotServerAddress));
    auto location = net::get_json<std::optional<ServerLocation>>(
        client, fmt::format("{}/v1/geolocation?ip={}", endpoints.server_location, address),
        [](const Value& value) -> tl::expected<std::optional<ServerLocation>, Error> {
            std::optional<ServerLocation> found;
            const Field fields[] = {json::field_into("location", found, [](const Value& v) {
                return json::read_optional<ServerLocation>(v, read_location);
            })};
            if (auto read = read_object(value, "GeolocationAnswer", fields); !read)
                return tl::unexpected(read.error());
            return found;
        });
    if (!location) return tl::unexpected(std::move(location.error()));
    // An answer whose location reads as empty becomes kUnknownServer rather than a read error.
    if (!*location) return tl::unexpected(std::string(kUnknownServer));
    return std::move(**location);
}

bool is_roblox_image_url(std::string_view url) {
    auto parts = net::url_scheme_host(url);
    if (!parts || parts->scheme != "https") return false;
    const std::string suffix = fmt::format(".{}", kRobloxImageDomain);
    // Requiring a leading dot and a longer host accepts subdomains only: the bare domain itself
    // and a host that merely ends in the same letters without the dot both fail.
    return parts->host.size() > suffix.size() && parts->host.ends_with(suffix);
}

}  // namespace corvyn::roblox
