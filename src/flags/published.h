#pragma once

// Roblox's own values of the catalog's flags, read from its client-settings service and kept for
// twelve hours, in memory and in published.json in the cache folder.

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "flags/catalog.h"
#include "flags/flag_map.h"
#include "util/io_error.h"
#include "util/json.h"
#include "util/time.h"

namespace corvyn::json {
class Writer;
}

namespace corvyn::net {
class HttpClient;
}

namespace corvyn::flags {

inline constexpr std::string_view kPublishedFileName = "published.json";
inline constexpr std::string_view kPublishedSettingsPath = "/v2/settings/application/PCDesktopClient";
// A value counts as fresh while it is 43,199 whole seconds old or younger (or from the future).
inline constexpr std::chrono::seconds kPublishedFreshFor{43200};
// The file holds at most the catalog's flags; anything this large is not ours.
inline constexpr uint64_t kPublishedFileLimit = 1u << 20;

struct PublishedValues {
    FlagMap values;  // catalog flag name to Roblox's value as flag text
    util::SysTime fetched_at;
    bool operator==(const PublishedValues&) const = default;
};

// The flag's entry in Roblox's settings as (name, text); none when the name is absent or its
// value has no flag text (null, an array, an object).
std::optional<std::pair<std::string, std::string>> published_flag_text(
    const std::map<std::string, json::Value>& settings, std::string_view name);

// {"values": {name: text, ...}, "fetchedAt": "...Z"}
void write_published_values(json::Writer& writer, const PublishedValues& published);
std::string serialize_published_values_json(const PublishedValues& published);
// The command's reply: the compact form, or null when nothing is known.
std::string serialize_published_reply(const std::optional<PublishedValues>& published);
// published.json: two spaces of indentation, no line end after the closing brace.
std::string published_values_json_pretty(const PublishedValues& published);

// Reads the file's form: `values` and `fetchedAt` required, other keys skipped.
tl::expected<PublishedValues, json::Error> read_published_values_document(std::string_view text);

std::filesystem::path published_path(const std::filesystem::path& cache_folder);
// What published.json holds; nothing when it is missing, unreadable or damaged (never logged:
// the next successful fetch rewrites it).
std::optional<PublishedValues> load_published_values(const std::filesystem::path& cache_folder);
tl::expected<void, util::IoError> save_published_values(const std::filesystem::path& cache_folder,
                                                        const PublishedValues& published);

// Reads the service's answer: an object with the member "applicationSettings", itself an object;
// only the catalog's flags are looked up, in catalog order. A body that doesn't read so fails
// with "unexpected response: " and the reader's text.
tl::expected<PublishedValues, std::string> read_published_settings(std::string_view body,
                                                                   const Catalog& catalog,
                                                                   const util::Clock& clock);

// GET <client settings>/v2/settings/application/PCDesktopClient and read it.
tl::expected<PublishedValues, std::string> fetch_published_values(
    net::HttpClient& client, std::string_view client_settings_base, const Catalog& catalog,
    const util::Clock& clock, std::stop_token stop = {});

// The cached values, behind their own lock, held only to copy or replace them.
class PublishedCache {
public:
    std::optional<PublishedValues> get() const;
    void set(std::optional<PublishedValues> published);
    // Runs `reader` on the value under the lock, for a snapshot that holds this lock with others.
    template <typename F>
    auto read(F&& reader) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(reader)(static_cast<const std::optional<PublishedValues>&>(published_));
    }

private:
    mutable std::mutex mutex_;
    std::optional<PublishedValues> published_;
};

using PublishedFetch = std::function<tl::expected<PublishedValues, std::string>()>;

// The cached values when they are fresh and no refresh is asked for; otherwise fetches, writes
// published.json (a failed write is ignored), stores and answers the new values. A failed fetch
// is logged and answers the old values, or nothing.
std::optional<PublishedValues> get_published_values(PublishedCache& cache,
                                                    const std::filesystem::path& cache_folder,
                                                    const util::Clock& clock, bool refresh,
                                                    const PublishedFetch& fetch);

}  // namespace corvyn::flags
