#pragma once

// Roblox's current Windows client version from its client-settings service, and the ten-minute
// cache that keeps it.

#include <tl/expected.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "util/time.h"

namespace corvyn::json {
class Writer;
}

namespace corvyn::net {
class HttpClient;
struct HttpResponse;
}

namespace corvyn::roblox {

struct LatestRoblox {
    std::string version;       // "0.650.0.870", as the service gave it
    std::string version_hash;  // "version-…", the build's folder name
    util::SysTime fetched_at;  // when the answer was read

    bool operator==(const LatestRoblox&) const = default;
};

// {"version","versionHash","fetchedAt"}, compact.
void write_latest_roblox(json::Writer& writer, const LatestRoblox& latest);
// The same, or null.
std::string serialize_latest_roblox(const std::optional<LatestRoblox>& latest);


// Reads the service's answer {version, clientVersionUpload}. Fails with "unexpected response: "
// and the JSON reader's text, or "unexpected version folder name".
tl::expected<LatestRoblox, std::string> deserialize_client_version(std::string_view body,
                                                                   const util::Clock& clock);

// GET <client settings>/v2/client-version/WindowsPlayer. A transport failure or a status from
// 400 to 599 fails with the client's description.
tl::expected<LatestRoblox, std::string> fetch_client_version(net::HttpClient& client,
                                                             std::string_view client_settings_base,
                                                             const util::Clock& clock,
                                                             std::stop_token stop = {});

// The cached value, behind its own lock: empty at start, never saved.
class LatestRobloxCache {
public:
    std::optional<LatestRoblox> get() const;
    void set(LatestRoblox latest);
    // Runs `reader` on the value under the lock, for a snapshot that holds this lock with others.
    template <typename F>
    auto read(F&& reader) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(reader)(static_cast<const std::optional<LatestRoblox>&>(latest_));
    }

private:
    mutable std::mutex mutex_;
    std::optional<LatestRoblox> latest_;
};

// A value counts as fresh while it is 599 whole seconds old or younger (or from the future).
inline constexpr std::chrono::seconds kLatestRobloxFreshFor{600};

using ClientVersionFetch = std::function<tl::expected<LatestRoblox, std::string>()>;

// The cached value when it is fresh and no refresh is asked for; otherwise fetches, stores and
// answers the new value. A failed fetch is logged and answers the old value, or nothing.
std::optional<LatestRoblox> get_latest_roblox(LatestRobloxCache& cache, const util::Clock& clock,
                                              bool refresh, const ClientVersionFetch& fetch);

}  // namespace corvyn::roblox
