/*
 * Fetches, caches and stores Roblox's published values for the catalog's flags.
 * fetch_published_values sends a GET to the settings service, and read_published_settings keeps
 * only the catalog's names as flag text, stamped with the clock's current time.
 * get_published_values chooses between the in-memory PublishedCache and a new fetch, and writes
 * published.json after a successful fetch. The file's JSON comes from write_published_values in
 * both compact and pretty form, and read_published_values_document reads it back.
 */
#include "flags/published.h"

#include "core/logging.h"
#include "net/fetch_text.h"
#include "util/fs.h"
#include "util/json_writer.h"

namespace corvyn::flags {

namespace {

// The fetch answers a command; its lines belong to the command layer.
const core::Logger commands_log{"corvyn::commands"};

using json::Error;
using json::Value;

}  // namespace

std::optional<std::pair<std::string, std::string>> published_flag_text(
    const std::map<std::string, json::Value>& settings, std::string_view name) {
    // The map's key is std::string with the default comparator, so the name is copied to a string
    // for the lookup.
    auto found = settings.find(std::string(name));
    if (found == settings.end()) return std::nullopt;
    return flag_entry_to_text(name, found->second);
}

void write_published_values(json::Writer& w, const PublishedValues& published) {
    w.begin_object();
    w.key("values").begin_object();
    // Values are written in the FlagMap's byte order of the names.
    for (const auto& [name, value] : published.values) w.key(name).string(value);
    w.end_object();
    w.key("fetchedAt").string(util::format_rfc3339(published.fetched_at));
    w.end_object();
}

std::string serialize_published_values_json(const PublishedValues& published) {
    json::Writer w;
    write_published_values(w, published);
    return w.take();
}

std::string serialize_published_reply(const std::optional<PublishedValues>& published) {
    return published ? serialize_published_values_json(*published) : std::string("null");
}

std::string published_values_json_pretty(const PublishedValues& published) {
    json::Writer w(json::Writer::Style::Pretty);
    write_published_values(w, published);
    return w.take();
}

tl::expected<PublishedValues, Error> read_published_values_document(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return tl::unexpected(document.error());
    if (!document->is_object())
        return tl::unexpected(json::invalid_type(*document, "struct PublishedValues"));
    PublishedValues published;
    const json::Field fields[] = {
        json::field_into("values", published.values, read_flag_map_value, true),
        json::field_into("fetchedAt", published.fetched_at, json::read_timestamp, true),
    };
    if (auto read = json::read_record(*document, "PublishedValues", fields); !read)
        return tl::unexpected(read.error());
    return published;
}

std::filesystem::path published_path(const std::filesystem::path& cache_folder) {
    return cache_folder / kPublishedFileName;
}

std::optional<PublishedValues> load_published_values(const std::filesystem::path& cache_folder) {
    auto text = util::read_file_bounded(published_path(cache_folder), kPublishedFileLimit);
    // A missing, oversized or unreadable file all give the same empty result.
    if (!text) return std::nullopt;
    auto published = read_published_values_document(*text);
    if (!published) return std::nullopt;
    return std::move(*published);
}

tl::expected<void, util::IoError> save_published_values(const std::filesystem::path& cache_folder,
                                                        const PublishedValues& published) {
    return util::write_file_atomic(published_path(cache_folder),
                                   published_values_json_pretty(published));
}

tl::expected<PublishedValues, std::string> read_published_settings(std::string_view body,
                                                                   const Catalog& catalog,
                                                                   const util::Clock& clock) {
    // Every failure to read the body, whether from parsing, the wrong type or a missing member,
    // gets the same prefix.
    auto unexpected_response = [](const Error& error) {
        return tl::unexpected("unexpected response: " + error.text());
    };
    auto document = json::parse(body);
    if (!document) return unexpected_response(document.error());
    if (!document->is_object())
        return unexpected_response(json::invalid_type(*document, "struct ApplicationSettings"));
    std::map<std::string, Value> settings;
    const json::Field fields[] = {
        json::field_into("applicationSettings", settings, read_flag_value_object, true),
    };
    if (auto read = json::read_record(*document, "ApplicationSettings", fields); !read)
        return unexpected_response(read.error());

    PublishedValues published;
    // A catalog flag that is absent from the settings, or whose value is null, an array or an
    // object, is left out. If a name appears twice in the catalog, insert keeps its first value.
    for (const auto& flag : catalog.flags)
        if (auto entry = published_flag_text(settings, flag.name)) published.values.insert(std::move(*entry));
    // The stamp is the time the body was read, not a time given by the service.
    published.fetched_at = clock.now();
    return published;
}

tl::expected<PublishedValues, std::string> fetch_published_values(
    net::HttpClient& client, std::string_view client_settings_base, const Catalog& catalog,
    const util::Clock& clock, std::stop_token stop) {
    auto body = net::get_text(
        client, std::string(client_settings_base) + std::string(kPublishedSettingsPath), stop);
    // A network error's text is returned as it is, without the "unexpected response" prefix.
    if (!body) return tl::unexpected(body.error());
    return read_published_settings(*body, catalog, clock);
}

std::optional<PublishedValues> PublishedCache::get() const {
    // The lock is held only long enough to copy the value out.
    std::lock_guard lock(mutex_);
    return published_;
}

void PublishedCache::set(std::optional<PublishedValues> published) {
    std::lock_guard lock(mutex_);
    published_ = std::move(published);
}

std::optional<PublishedValues> get_published_values(PublishedCache& cache,
                                                    const std::filesystem::path& cache_folder,
                                                    const util::Clock& clock, bool refresh,
                                                    const PublishedFetch& fetch) {
    // The cached value is copied once, so a concurrent set cannot change the decision made below.
    auto cached = cache.get();
    // Fresh while the age in whole seconds (cut toward zero) is below the limit, which is a time
    // after now minus the limit; a time in the future is fresh. Compared this way, a time from a
    // hand-edited file centuries ago can't overflow the difference.
    if (cached && !refresh && cached->fetched_at > clock.now() - kPublishedFreshFor) return cached;
    // No lock is held during the fetch, so two callers can fetch at the same time; the later set
    // wins.
    auto fetched = fetch();
    if (!fetched) {
        commands_log.info("Couldn't fetch Roblox's published flag values: {}", fetched.error());
        // The old values are returned even when they are stale.
        return cached;
    }
    // The new values count even when the cache folder can't be written.
    (void)save_published_values(cache_folder, *fetched);
    // The file is written before the memory cache is updated. The cache gets a copy, and the
    // fetched value is then moved out to the caller.
    cache.set(*fetched);
    return std::move(*fetched);
}

}  // namespace corvyn::flags
