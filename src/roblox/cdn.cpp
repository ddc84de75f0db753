/*
 * Reads Roblox's current client version. fetch_client_version GETs the client-settings endpoint
 * and decodes the body by its charset. deserialize_client_version then reads version and
 * clientVersionUpload from it. LatestRobloxCache holds the last answer; get_latest_roblox returns
 * it while fresh, fetches otherwise, and returns the cached value when the fetch fails.
 */
#include "roblox/cdn.h"

#include <fmt/format.h>

#include "core/logging.h"
#include "net/http_client.h"
#include "util/json.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace corvyn::roblox {

namespace {

// The cached look-up answers a command; its lines belong to the command layer.
const core::Logger commands_log{"corvyn::commands"};

constexpr std::string_view kClientVersionPath = "/v2/client-version/WindowsPlayer";

}  // namespace

// The charset is taken after "charset=", lowercased and trimmed, cut at ';' and unquoted.
// "text/plain; Charset=\"ISO-8859-1\"" gives iso-8859-1, and each body byte then becomes one code
// point. Every other charset, or none, goes to utf8_lossy.
std::string response_body_text(const net::HttpResponse& response) {
    std::string charset;
    if (auto type = response.header("content-type")) {
        std::string lower = util::ascii_lower(*type);
        if (auto at = lower.find("charset="); at != std::string::npos) {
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

// Writes fetchedAt as RFC 3339 text.
void write_latest_roblox(json::Writer& w, const LatestRoblox& latest) {
    w.begin_object();
    w.key("version").string(latest.version);
    w.key("versionHash").string(latest.version_hash);
    w.key("fetchedAt").string(util::format_rfc3339(latest.fetched_at));
    w.end_object();
}

std::string serialize_latest_roblox(const std::optional<LatestRoblox>& latest) {
    json::Writer w(json::Writer::Style::Compact);
    if (latest) write_latest_roblox(w, *latest);
    else w.null();
    return w.take();
}

// Both fields must be strings. Only the "version-" prefix of the folder name is checked here, and
// the size test is already implied by it. fetched_at is the clock's wall time.
tl::expected<LatestRoblox, std::string> deserialize_client_version(std::string_view body,
                                                                   const util::Clock& clock) {
    auto unexpected_response = [](const json::Error& error) {
        return tl::unexpected("unexpected response: " + error.text());
    };
    auto value = json::parse(body);
    if (!value) return unexpected_response(value.error());

    std::string version, upload;
    auto text_into = [](std::string& target) {
        return [&target](const json::Value& v) -> tl::expected<void, json::Error> {
            auto text = json::read_string(v);
            if (!text) return tl::unexpected(text.error());
            target = std::move(*text);
            return {};
        };
    };
    const json::Field fields[] = {
        {"version", text_into(version), true},
        {"clientVersionUpload", text_into(upload), true},
    };
    if (auto read = json::read_record(*value, "Raw", fields); !read)
        return unexpected_response(read.error());

    if (upload.size() < 8 || !upload.starts_with("version-"))
        return tl::unexpected(std::string("unexpected version folder name"));
    return LatestRoblox{std::move(version), std::move(upload), clock.now()};
}

tl::expected<LatestRoblox, std::string> fetch_client_version(net::HttpClient& client,
                                                             std::string_view client_settings_base,
                                                             const util::Clock& clock,
                                                             std::stop_token stop) {
    std::string url = std::string(client_settings_base) + std::string(kClientVersionPath);
    auto response = client.get(url, stop);
    if (!response) return tl::unexpected(response.error().text);
    // Only 400–599 is turned away; other statuses are parsed as a body.
    if (response->status >= 400 && response->status <= 599)
        return tl::unexpected(fmt::format("HTTP status {} for url ({})", response->status, url));
    return deserialize_client_version(response_body_text(*response), clock);
}

std::optional<LatestRoblox> LatestRobloxCache::get() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

void LatestRobloxCache::set(LatestRoblox latest) {
    std::lock_guard lock(mutex_);
    latest_ = std::move(latest);
}

// Age is measured by wall clock from fetched_at, and refresh forces a fetch. A failed fetch logs
// and returns the cached value, which may be stale or absent; a successful one is stored before it
// is returned.
std::optional<LatestRoblox> get_latest_roblox(LatestRobloxCache& cache, const util::Clock& clock,
                                              bool refresh, const ClientVersionFetch& fetch) {
    auto cached = cache.get();
    if (cached && !refresh) {
        auto age = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - cached->fetched_at);
        if (age < kLatestRobloxFreshFor) return cached;
    }
    auto fetched = fetch();
    if (!fetched) {
        commands_log.info("Couldn't check Roblox's latest version: {}", fetched.error());
        return cached;
    }
    cache.set(*fetched);
    return *fetched;
}

}  // namespace corvyn::roblox
