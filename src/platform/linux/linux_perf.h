#pragma once

// The Linux sources of the performance figures, as functions of their texts and folders so tests
// can hand them fixtures: processor times from /proc/stat, memory from /proc/meminfo, and GPU
// usage from the DRM per-client figures in /proc/<pid>/fdinfo.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/perf_source.h"

namespace corvyn::platform {

// The "cpu" line of a /proc/stat text in 100 ns units: idle is idle + iowait, kernel is system +
// irq + softirq + steal plus idle, user is user + nice.
std::optional<SystemTimes> proc_stat_system_times(std::string_view stat, std::uint64_t ticks_per_second);

// MemTotal and MemAvailable of a /proc/meminfo text, in bytes.
std::optional<MemoryStatus> meminfo_status(std::string_view meminfo);

// What one DRM descriptor's fdinfo says about its client.
struct DrmClientUsage {
    std::string pdev;
    std::string client_id;
    std::map<std::string, std::uint64_t> engine_ns;  // busy time per engine since the client began
    std::map<std::string, std::uint64_t> capacity;   // engines of a kind, where more than one
    std::optional<std::uint64_t> vram_bytes;
};

// None when the text names no DRM client.
std::optional<DrmClientUsage> parse_drm_fdinfo(std::string_view text);

// Monotonic nanoseconds; replaced in tests.
using NanoClock = std::function<std::int64_t()>;

// Sets the DRM counters up: the cards under `drm_root` (none gives ENOENT as the status), then
// the first reading of the clients under `proc_root` as the base of the rates.
tl::expected<std::unique_ptr<GpuCounters>, GpuCountersRefused> open_drm_gpu_counters(
    const std::filesystem::path& drm_root, const std::filesystem::path& proc_root, NanoClock now);

}  // namespace corvyn::platform
