#include "roblox/builds.h"

#include "core/logging.h"
#include "core/event_sink.h"
#include "util/fs.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace corvyn::roblox {

namespace fs = std::filesystem;

namespace {

const core::Logger builds_log{"corvyn::roblox::builds"};

constexpr std::string_view kVersionPrefix = "version-";
// refused.txt holds one version text; anything larger is not ours.
constexpr uint64_t kRefusedFileLimit = 4096;

}  // namespace

bool is_version_hash(std::string_view text) {
    // 24 is the 8-character prefix plus 16 digits; uppercase hex is rejected.
    if (text.size() != 24 || !text.starts_with(kVersionPrefix)) return false;
    for (char c : text.substr(kVersionPrefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

fs::path versions_folder_path(const fs::path& cache_dir) { return cache_dir / "roblox-versions"; }

fs::path refused_versions_path(const fs::path& cache_dir) {
    return versions_folder_path(cache_dir) / "refused.txt";
}

// A missing, oversized or unreadable file, or text that isn't valid UTF-8, gives nothing. Unicode
// white space is trimmed, so a trailing newline still parses.
std::optional<RobloxVersion> read_refused_version(const fs::path& cache_dir) {
    auto text = util::read_file_bounded(refused_versions_path(cache_dir), kRefusedFileLimit);
    if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
    auto version = parse_roblox_version(util::trim_unicode_white_space(*text));
    if (!version) return std::nullopt;
    return *version;
}

std::string serialize_build_issue(const std::optional<BuildIssue>& issue) {
    json::Writer w(json::Writer::Style::Compact);
    if (!issue) {
        w.null();
    } else {
        w.begin_object();
        w.key("version").string(issue->version);
        // Only the two kinds exist, so anything not Refused is written as "blankApp".
        w.key("kind").string(issue->kind == BuildIssueKind::Refused ? "refused" : "blankApp");
        w.end_object();
    }
    return w.take();
}

std::optional<BuildIssue> BuildIssueHolder::get() const {
    std::lock_guard lock(mutex_);
    return issue_;
}

void BuildIssueHolder::set(std::optional<BuildIssue> issue) {
    std::lock_guard lock(mutex_);
    issue_ = std::move(issue);
}

void set_build_issue(BuildIssueHolder& holder, core::EventSink& events,
                     std::optional<BuildIssue> issue) {
    // The payload is built before the issue is moved into the holder, since a moved-from issue
    // can't be serialized.
    std::string payload = serialize_build_issue(issue);
    holder.set(std::move(issue));
    events.emit(kBuildIssueEvent, std::move(payload));
}

// The pinned value only has to be present and non-empty; it isn't compared with the install. The
// result is the preferred install's version.
std::optional<std::string> pinned_build_version(const std::optional<std::string>& pinned_build,
                                                const DetectionHolder& detection) {
    if (!pinned_build || pinned_build->empty()) return std::nullopt;
    auto install = detection.preferred_install();
    if (!install) return std::nullopt;
    return install->version;
}

void note_refused_build(const std::optional<std::string>& pinned_build,
                        const DetectionHolder& detection, const fs::path& cache_dir,
                        BuildIssueHolder& issue, core::EventSink& events) {
    auto version = pinned_build_version(pinned_build, detection);
    if (!version) return;
    builds_log.info("Roblox refused {} when joining (error 280)", *version);

    // refused.txt only ever rises: an equal or lower version leaves it as it is.
    if (auto refused = parse_roblox_version(*version)) {
        auto stored = read_refused_version(cache_dir);
        if (!stored || *refused > *stored) {
            auto written = util::write_file_atomic(refused_versions_path(cache_dir), *version);
            if (!written)
                builds_log.warn("Couldn't remember that Roblox refused {}: {}", *version,
                                written.error().text);
        }
    }
    // The issue is set even when the version text doesn't parse or the write fails.
    set_build_issue(issue, events, BuildIssue{*version, BuildIssueKind::Refused});
}

void note_blank_app_build(const std::optional<std::string>& pinned_build,
                          const DetectionHolder& detection, BuildIssueHolder& issue,
                          core::EventSink& events) {
    auto version = pinned_build_version(pinned_build, detection);
    if (!version) return;
    builds_log.info("Roblox {} can't start its app and will show a blank window", *version);
    set_build_issue(issue, events, BuildIssue{*version, BuildIssueKind::BlankApp});
}

void prune_old_builds(const PruneContext& context) {
    // A running player stops all pruning. An unset callback, or an empty list, lets it go ahead.
    if (context.roblox_player_pids && !context.roblox_player_pids().empty()) return;
    std::optional<std::string> pinned = context.pinned_build ? context.pinned_build() : std::nullopt;

    fs::path folder = versions_folder_path(context.cache_dir);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A missing or unreadable folder means nothing to prune.
    if (ec) return;
    // Collect first: deleting while iterating would disturb the listing.
    std::vector<fs::path> entries;
    // An error while listing stops the collection; the entries gathered so far are still pruned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path().filename());
    }

    for (const auto& entry : entries) {
        std::string name = util::path_text(entry);
        // Only "version-" entries are touched, so refused.txt stays.
        if (!name.starts_with(kVersionPrefix)) continue;
        // The pinned value is compared with the whole folder name, so it must hold the build's
        // hash.
        if (pinned && name == *pinned) continue;
        if (context.installing_hash) {
            // The build being installed right now: its folder is assembled, then pinned.
            if (auto installing = context.installing_hash();
                installing && (name == *installing || name == *installing + std::string(kPartialSuffix)))
                continue;
        }
        // One failed removal is logged and the loop goes on with the rest.
        auto removed = util::remove_dir_all_owned(folder / entry);
        if (removed)
            builds_log.info("Removed the older Roblox {}", name);
        else
            builds_log.warn("Couldn't remove the older Roblox {}: {}", name, removed.error().text);
        (void)util::remove_dir_all_owned(context.cache_dir / "originals" / entry);
    }
}

}  // namespace corvyn::roblox
