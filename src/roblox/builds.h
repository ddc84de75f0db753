#pragma once

// Roblox builds kept in Corvyn's own versions folder (<cache>/roblox-versions): the name rule of
// a build, the highest version Roblox refused while pinned (refused.txt), the warning about the
// pinned build (builds://issue), and the pruning of builds that are no longer pinned.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "roblox/detect.h"
#include "roblox/version.h"

namespace corvyn::core {
class EventSink;
}

namespace corvyn::roblox {

inline constexpr std::string_view kBuildIssueEvent = "builds://issue";
// The folder a build is assembled in is its hash followed by this.
inline constexpr std::string_view kPartialSuffix = ".partial";

// "version-" followed by exactly 16 of 0-9 and a-f.
bool is_version_hash(std::string_view text);

// <cache>/roblox-versions
std::filesystem::path versions_folder_path(const std::filesystem::path& cache_dir);
// <cache>/roblox-versions/refused.txt
std::filesystem::path refused_versions_path(const std::filesystem::path& cache_dir);
// The version in refused.txt; nothing when it is missing, unreadable or not a version.
std::optional<RobloxVersion> read_refused_version(const std::filesystem::path& cache_dir);

enum class BuildIssueKind { Refused, BlankApp };

// The warning about the pinned build.
struct BuildIssue {
    std::string version;
    BuildIssueKind kind = BuildIssueKind::Refused;

    bool operator==(const BuildIssue&) const = default;
};

// {"version":…,"kind":"refused"|"blankApp"}, or null for no issue; compact.
std::string serialize_build_issue(const std::optional<BuildIssue>& issue);

// The current build issue, behind its own lock: empty at start, never saved.
class BuildIssueHolder {
public:
    std::optional<BuildIssue> get() const;
    void set(std::optional<BuildIssue> issue);

private:
    mutable std::mutex mutex_;
    std::optional<BuildIssue> issue_;
};

// Replaces the current issue and emits builds://issue with it (every call; a failed emit is
// dropped).
void set_build_issue(BuildIssueHolder& holder, core::EventSink& events,
                     std::optional<BuildIssue> issue);

// The pinned build's version text: the version of the preferred install, when a build is pinned
// and that install has a version.
std::optional<std::string> pinned_build_version(const std::optional<std::string>& pinned_build,
                                                const DetectionHolder& detection);

// Roblox turned the pinned build away when joining (error 280): log it, raise refused.txt to
// this version when it is higher, and set the issue "refused". Nothing happens when no build is
// pinned.
void note_refused_build(const std::optional<std::string>& pinned_build,
                        const DetectionHolder& detection, const std::filesystem::path& cache_dir,
                        BuildIssueHolder& issue, core::EventSink& events);

// The pinned build can't start its app: log it and set the issue "blankApp".
void note_blank_app_build(const std::optional<std::string>& pinned_build,
                          const DetectionHolder& detection, BuildIssueHolder& issue,
                          core::EventSink& events);

// What pruning asks of the rest of the program; each is called when its answer is needed.
struct PruneContext {
    std::filesystem::path cache_dir;
    // Process ids of running Roblox players (empty when the list can't be read). Unset counts as
    // none running.
    std::function<std::vector<uint32_t>()> roblox_player_pids;
    // A copy of roblox.pinnedBuild.
    std::function<std::optional<std::string>()> pinned_build;
    // The hash of the build being installed right now, if any: its ".partial" folder and its
    // final folder are left alone.
    std::function<std::optional<std::string>()> installing_hash;
};

// Deletes every "version-" entry of the versions folder other than the pinned build (leftover
// ".partial" folders included) and its customisation originals, unless a Roblox player runs.
void prune_old_builds(const PruneContext& context);

}  // namespace corvyn::roblox
