#pragma once

// The older Roblox builds that can still be installed: releases recorded in an outside
// repository's commit history (each commit changes WindowsPlayer.json and names the version),
// confirmed against the repository's file at that commit and Roblox's setup CDN, kept in memory
// for 30 minutes, and cut to five rows below the version Corvyn measures from.

#include <tl/expected.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "roblox/version.h"
#include "util/time.h"

namespace corvyn::net {
class HttpClient;
}

namespace corvyn::roblox {

class DetectionHolder;
class LatestRobloxCache;

// One release named by a commit.
struct BuildCandidate {
    std::string sha;
    RobloxVersion version;
    util::SysTime date;
    bool operator==(const BuildCandidate&) const = default;
};

// A build whose version file and package manifest were found.
struct VerifiedBuild {
    std::string hash;
    RobloxVersion version;
    std::optional<util::SysTime> released;
    bool operator==(const VerifiedBuild&) const = default;
};

// One row of the reply.
struct RobloxBuild {
    std::string version;
    std::string hash;
    std::optional<util::SysTime> released;
    uint32_t versions_back = 0;
    bool too_old = false;
    bool operator==(const RobloxBuild&) const = default;
};

struct BuildList {
    std::vector<RobloxBuild> builds;
    std::optional<std::string> base;
    bool partial = false;
    bool operator==(const BuildList&) const = default;
};

std::string serialize_build_list(const BuildList& list);

// The confirmed list with the monotonic time it was stored; empty at start, memory only.
class BuildsListCache {
public:
    using Entry = std::pair<util::MonoTime, std::vector<VerifiedBuild>>;
    std::optional<Entry> get() const;
    void set(Entry entry);

private:
    mutable std::mutex mutex_;
    std::optional<Entry> entry_;
};

// An entry is used while its age in whole seconds is at most 1799.
inline constexpr std::chrono::seconds kBuildsListFreshFor{1800};

// Reads the commit list; "unexpected answer: {reason}" when it isn't one.
tl::expected<std::vector<BuildCandidate>, std::string> read_commit_candidates(std::string_view body);
// Highest version first, one per release (its highest build, the first received among equals),
// at most eight.
std::vector<BuildCandidate> pick_candidates(std::vector<BuildCandidate> candidates);
// Rows below the base's release (all when there is none), one per release, at most five.
std::vector<RobloxBuild> build_rows(const std::vector<VerifiedBuild>& builds,
                                    const std::optional<RobloxVersion>& base,
                                    const std::optional<RobloxVersion>& refused);

// Where the list comes from and what it reads.
struct BuildsListSources {
    net::HttpClient* client = nullptr;
    std::string code_host_api;
    std::string code_host_raw;
    std::string setup_cdn;
    std::string client_settings;
    std::string repository;  // owner/name
    const util::Clock* clock = nullptr;
    BuildsListCache* cache = nullptr;
    const DetectionHolder* detection = nullptr;
    const LatestRobloxCache* latest = nullptr;
    std::filesystem::path cache_dir;
};

// Confirms one candidate: its version file names the same version and a valid hash whose
// manifest exists.
std::optional<VerifiedBuild> check_build_candidate(const BuildsListSources& sources,
                                                   const BuildCandidate& candidate);

// The reply of builds_list; failures are logged and show as "partial" and in the rows.
BuildList builds_list(const BuildsListSources& sources, bool refresh);

}  // namespace corvyn::roblox
