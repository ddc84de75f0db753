/*
 * Builds the list of older Roblox builds that can be installed. builds_list uses the confirmed
 * builds from BuildsListCache while they are fresh. Otherwise it fetches the repository's recent
 * commits of WindowsPlayer.json, turns their messages into candidates, keeps at most eight (one
 * per release) and confirms each on its own thread through check_build_candidate. It then adds
 * Roblox's current build when its hash isn't listed yet and picks a base version from detected
 * installs or the latest-version cache. build_rows cuts the result to five releases below that
 * base, and serialize_build_list writes it as compact JSON.
 */
#include "roblox/build_list.h"

#include <re2/re2.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/logging.h"
#include "net/fetch_text.h"
#include "net/http_client.h"
#include "net/json_get.h"
#include "roblox/builds.h"
#include "roblox/cdn.h"
#include "roblox/detect.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn::roblox {

namespace {

const core::Logger build_list_log{"corvyn::roblox::builds"};

// How many releases are sent to confirmation per fetch; each one gets its own thread in
// fetch_confirmed.
constexpr size_t kCandidatesConfirmed = 8;
// The most rows a reply carries after build_rows.
constexpr size_t kRowsPerReply = 5;

// Captures four dot-separated numbers that follow "WindowsPlayer" and a separator in a commit
// message, as one text for parse_roblox_version.
const RE2& release_pattern() {
    // Compiled once and shared by every call.
    static const RE2 pattern("WindowsPlayer \xE2\x86\x92 (\\d+\\.\\d+\\.\\d+\\.\\d+)");
    return pattern;
}

// Accepts any non-empty run of hex digits in either case, of any length from one digit up.
bool is_hex_sha(std::string_view sha) {
    if (sha.empty()) return false;
    for (char c : sha)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// A value that isn't a string keeps read_string's error; a string that doesn't parse as RFC 3339
// gets an invalid_value error naming the expected format.
tl::expected<util::SysTime, json::Error> read_author_date(const json::Value& value) {
    auto text = json::read_string(value);
    if (!text) return tl::unexpected(text.error());
    auto time = util::parse_rfc3339(*text);
    if (!time) return tl::unexpected(json::invalid_value(value, "an RFC 3339 formatted date and time string"));
    return *time;
}

// The parts of one commit-list entry that are kept; date is the author's date from the nested
// commit record.
struct Commit {
    std::string sha;
    std::string message;
    util::SysTime date;
};

// Reads three levels of records: sha and commit at the top, message and author inside commit, and
// date inside author. The lambdas write straight into the local commit by reference, and every
// read_record call finishes before it is returned.
tl::expected<Commit, json::Error> read_commit(const json::Value& value) {
    Commit commit;
    auto read_author = [&commit](const json::Value& v) -> tl::expected<void, json::Error> {
        const json::Field fields[] = {json::field_into("date", commit.date, read_author_date, true)};
        return json::read_record(v, "Author", fields);
    };
    auto read_inner = [&](const json::Value& v) -> tl::expected<void, json::Error> {
        const json::Field fields[] = {
            {"author", read_author, true},
            json::field_into("message", commit.message, json::read_string, true),
        };
        return json::read_record(v, "Inner", fields);
    };
    const json::Field fields[] = {
        json::field_into("sha", commit.sha, json::read_string, true),
        {"commit", read_inner, true},
    };
    // On any failure, the partly filled commit is dropped and only the error goes back.
    if (auto read = json::read_record(value, "Commit", fields); !read) return tl::unexpected(read.error());
    return commit;
}

// Highest version first, received order kept among equals, then one per release (second number).
template <typename T>
std::vector<T> one_per_release(std::vector<T> items, size_t limit) {
    // Sorts descending by version; stable_sort keeps received order among equal versions, so the
    // first one received wins.
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.version > b.version; });
    std::vector<T> out;
    for (auto& item : items) {
        // Because of the sort, builds of one release (equal parts[1]) sit next to each other, so
        // only the first and highest of each is kept: 0.640.2 and 0.640.1 give 0.640.2 alone.
        if (!out.empty() && out.back().version.parts[1] == item.version.parts[1]) continue;
        // The limit is checked after the duplicate skip, so skipped builds never count toward it.
        if (out.size() == limit) break;
        out.push_back(std::move(item));
    }
    return out;
}

// One request for up to 40 commits touching WindowsPlayer.json. A transport failure returns its
// text, and a non-2xx status returns "GitHub answered" with the status.
tl::expected<std::vector<VerifiedBuild>, std::string> fetch_confirmed(const BuildsListSources& sources) {
    net::HttpRequest request;
    request.url = sources.code_host_api + "/repos/" + sources.repository +
                  "/commits?path=WindowsPlayer.json&per_page=40";
    request.headers = {{"Accept", "application/vnd.github+json"}};
    auto response = sources.client->send(request);
    if (!response) return tl::unexpected(response.error().text);
    // Only 2xx is accepted here, while check_build_candidate turns away only 400–599.
    if (response->status < 200 || response->status > 299)
        return tl::unexpected("GitHub answered " + net::status_text(response->status));
    auto candidates = read_commit_candidates(net::response_text(*response));
    if (!candidates) return tl::unexpected(candidates.error());
    auto picked = pick_candidates(std::move(*candidates));

    // Every confirmation at once; each adds its build when it finishes.
    std::mutex mutex;
    // Filled in the order the checks finish, not by version; build_rows sorts again later.
    std::vector<VerifiedBuild> confirmed;
    std::vector<std::thread> checks;
    for (const auto& candidate : picked) {
        try {
            // The candidate is copied into the thread. The references stay valid because every
            // thread is joined before returning. The inner catch matters because an exception
            // escaping a std::thread function calls std::terminate.
            checks.emplace_back([&sources, &mutex, &confirmed, candidate] {
                try {
                    if (auto build = check_build_candidate(sources, candidate)) {
                        std::lock_guard lock(mutex);
                        confirmed.push_back(std::move(*build));
                    }
                } catch (...) {
                    // A failed confirmation leaves its release out.
                }
            });
        } catch (const std::system_error&) {
            // A confirmation that can't start leaves its release out.
        }
    }
    // Waits for every check; an empty result means none was confirmed, which builds_list treats as
    // partial.
    for (auto& check : checks) check.join();
    return confirmed;
}

}  // namespace

// Writes {"builds":[…],"base":…,"partial":…}; a missing released date or base becomes null.
std::string serialize_build_list(const BuildList& list) {
    json::Writer w(json::Writer::Style::Compact);
    w.begin_object();
    w.key("builds").begin_array();
    for (const auto& row : list.builds) {
        w.begin_object();
        w.key("version").string(row.version);
        w.key("hash").string(row.hash);
        w.key("released");
        if (row.released) w.string(util::format_rfc3339(*row.released));
        else w.null();
        w.key("versionsBack").unsigned_integer(row.versions_back);
        w.key("tooOld").boolean(row.too_old);
        w.end_object();
    }
    w.end_array();
    w.key("base");
    if (list.base) w.string(*list.base);
    else w.null();
    w.key("partial").boolean(list.partial);
    w.end_object();
    return w.take();
}

// Returns a copy taken under the lock, so callers never share the stored vector.
std::optional<BuildsListCache::Entry> BuildsListCache::get() const {
    std::lock_guard lock(mutex_);
    return entry_;
}

void BuildsListCache::set(Entry entry) {
    std::lock_guard lock(mutex_);
    entry_ = std::move(entry);
}

// Parsing is all-or-nothing: a body that isn't an array, or any entry that can't be read, fails
// the whole reply with "unexpected answer: …".
tl::expected<std::vector<BuildCandidate>, std::string> read_commit_candidates(std::string_view body) {
    auto unexpected_answer = [](const json::Error& error) { return tl::unexpected("unexpected answer: " + error.text()); };
    auto value = json::parse(body);
    if (!value) return unexpected_answer(value.error());
    if (!value->is_array()) return unexpected_answer(json::invalid_type(*value, "a sequence"));
    std::vector<Commit> commits;
    for (const auto& item : value->items) {
        auto commit = read_commit(item);
        if (!commit) return unexpected_answer(commit.error());
        commits.push_back(std::move(*commit));
    }
    std::vector<BuildCandidate> out;
    // After parsing, entries are skipped silently: a sha that isn't hex, a message without the
    // release pattern, or a version that doesn't parse.
    for (auto& commit : commits) {
        if (!is_hex_sha(commit.sha)) continue;
        std::string version_text;
        // Searches anywhere in the message; the first capture group goes into version_text.
        if (!RE2::PartialMatch(commit.message, release_pattern(), &version_text)) continue;
        auto version = parse_roblox_version(version_text);
        if (!version) continue;
        out.push_back({std::move(commit.sha), *version, commit.date});
    }
    return out;
}

std::vector<BuildCandidate> pick_candidates(std::vector<BuildCandidate> candidates) {
    return one_per_release(std::move(candidates), kCandidatesConfirmed);
}

std::vector<RobloxBuild> build_rows(const std::vector<VerifiedBuild>& builds, const std::optional<RobloxVersion>& base,
                                    const std::optional<RobloxVersion>& refused) {
    std::vector<VerifiedBuild> below;
    for (const auto& build : builds)
        if (!base || build.version.parts[1] < base->parts[1]) below.push_back(build);
    std::vector<RobloxBuild> rows;
    uint32_t back = 0;
    for (const auto& build : one_per_release(std::move(below), kRowsPerReply))
        rows.push_back({format_roblox_version(build.version), build.hash, build.released, ++back,
                        refused.has_value() && build.version <= *refused});
    return rows;
}

// A transport error or a 400–599 status on either request rejects the candidate; other statuses,
// such as 3xx, go on to the next check.
std::optional<VerifiedBuild> check_build_candidate(const BuildsListSources& sources, const BuildCandidate& candidate) {
    auto file = sources.client->get(sources.code_host_raw + "/" + sources.repository + "/" + candidate.sha +
                                    "/WindowsPlayer.json");
    if (!file || (file->status >= 400 && file->status <= 599)) return std::nullopt;
    auto raw = deserialize_client_version(net::response_text(*file), *sources.clock);
    if (!raw) return std::nullopt;
    auto version = parse_roblox_version(raw->version);
    // The file at that commit must name exactly the version the commit message named.
    if (!version || *version != candidate.version) return std::nullopt;
    if (!is_version_hash(raw->version_hash)) return std::nullopt;

    // A HEAD request checks only that the package manifest exists on the setup CDN, without
    // downloading it. The returned build carries the commit's date.
    net::HttpRequest head;
    head.method = "HEAD";
    head.url = sources.setup_cdn + "/" + raw->version_hash + "-rbxPkgManifest.txt";
    auto manifest = sources.client->send(head);
    if (!manifest || (manifest->status >= 400 && manifest->status <= 599)) return std::nullopt;
    return VerifiedBuild{raw->version_hash, candidate.version, candidate.date};
}

BuildList builds_list(const BuildsListSources& sources, bool refresh) {
    BuildList reply;
    std::vector<VerifiedBuild> confirmed;
    bool from_cache = false;
    // With refresh set, the cache isn't read, but a non-empty fetch still replaces its entry
    // below.
    if (!refresh) {
        if (auto entry = sources.cache->get()) {
            // The monotonic clock keeps wall-clock changes out of the age. Truncating to whole
            // seconds keeps an entry 1799.9 s old fresh.
            auto age = std::chrono::duration_cast<std::chrono::seconds>(sources.clock->monotonic() - entry->first);
            if (age < kBuildsListFreshFor) {
                confirmed = std::move(entry->second);
                from_cache = true;
            }
        }
    }
    if (!from_cache) {
        auto fetched = fetch_confirmed(sources);
        if (!fetched) {
            build_list_log.info("Couldn't read the list of older Roblox versions: {}",
                                fetched.error());
            // A failed fetch marks the reply partial, but rows can still come from the current
            // build added below.
            reply.partial = true;
        } else {
            confirmed = std::move(*fetched);
            // A successful fetch that confirms nothing is also partial.
            reply.partial = confirmed.empty();
        }
    }
    // Each use renews the entry's time; an empty list never replaces one.
    if (!confirmed.empty()) sources.cache->set({sources.clock->monotonic(), confirmed});

    // A copy, so the current build added here never enters the cache.
    std::vector<VerifiedBuild> working = confirmed;
    // The current version is fetched on every call and is not cached here; a failure is only
    // logged.
    auto current = fetch_client_version(*sources.client, sources.client_settings, *sources.clock);
    if (!current) {
        build_list_log.info("Couldn't read Roblox's current version: {}", current.error());
    } else if (is_version_hash(current->version_hash)) {
        auto version = parse_roblox_version(current->version);
        bool known = std::any_of(working.begin(), working.end(),
                                 [&](const VerifiedBuild& b) { return b.hash == current->version_hash; });
        if (version && !known) working.push_back({current->version_hash, *version, std::nullopt});
    }

    std::optional<RobloxVersion> base;
    // The base is the highest version among detected installs, leaving out Custom installs,
    // installs without a version and versions that don't parse.
    for (const auto& install : sources.detection->get().installs) {
        if (install.source == InstallSource::Custom || !install.version) continue;
        auto version = parse_roblox_version(*install.version);
        if (version && (!base || *version > *base)) base = *version;
    }
    // Falls back to whatever the latest-version cache holds, without fetching.
    if (!base) {
        if (auto latest = sources.latest->get())
            if (auto version = parse_roblox_version(latest->version)) base = *version;
    }

    // refused.txt is read from disk on every call.
    reply.builds = build_rows(working, base, read_refused_version(sources.cache_dir));
    if (base) reply.base = format_roblox_version(*base);
    return reply;
}

}  // namespace corvyn::roblox
