/*
 * Gathers the Linux performance figures: processor times from /proc/stat, memory from
 * /proc/meminfo and per-client GPU engine use from DRM fdinfo texts. LinuxPerfSource, handed out
 * by make_system_perf_source, rereads the proc files on each call and passes GPU counters to
 * open_drm_gpu_counters and frame events to start_x11_frame_events. DrmGpuCounters turns the
 * cumulative busy nanoseconds of each (pdev, client, engine) into a share of the wall time since
 * its previous collect(). open_drm_gpu_counters makes the first collect() itself, so that base
 * exists before the caller's first reading. Which descriptors of a process are DRM ones is kept in
 * a ProcCache across readings.
 */
#include "platform/linux/linux_perf.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <set>
#include <tuple>
#include <vector>

#include "platform/linux/proc_cache.h"
#include "platform/linux/x11_frame_events.h"
#include "util/fs.h"
#include "util/text.h"

namespace corvyn::platform {

namespace {

// 1 MiB, the bound passed to util::read_file_bounded for every proc text read here.
constexpr std::uint64_t kSmallFileLimit = 1 << 20;

// True only when the whole text is one number: empty text, leading spaces, trailing characters and
// values out of T's range all fail.
template <typename T>
bool parse_number(std::string_view text, T& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// Calls `line` with each line's key (before the colon) and its trimmed value.
template <typename F>
void each_field(std::string_view text, F&& line) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A row without a colon is skipped. The last row needs no newline, because npos as the
        // length takes the rest of the text. A trailing newline ends the loop with start equal to
        // the size.
        std::string_view row = text.substr(start, end == std::string_view::npos ? end : end - start);
        size_t colon = row.find(':');
        if (colon != std::string_view::npos)
            line(util::trim_ascii(row.substr(0, colon)), util::trim_ascii(row.substr(colon + 1)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

// "<n>", "<n> kB" (meminfo), "<n> KiB" or "<n> MiB" in bytes.
std::optional<std::uint64_t> memory_bytes(std::string_view value) {
    // Worked example: "16318460 kB" splits at the space into 16318460 and the unit "kB", giving
    // 16318460 * 1024 = 16,710,103,040 bytes. A bad number or any other unit gives none.
    size_t space = value.find(' ');
    std::uint64_t n = 0;
    if (!parse_number(value.substr(0, space), n)) return std::nullopt;
    std::string_view unit = space == std::string_view::npos ? "" : util::trim_ascii(value.substr(space + 1));
    if (unit.empty()) return n;
    if (unit == "KiB" || unit == "kB") return n * 1024;
    if (unit == "MiB") return n * 1024 * 1024;
    return std::nullopt;
}

// The error of read_file_bounded is dropped, leaving none.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    auto text = util::read_file_bounded(path, kSmallFileLimit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The clock LinuxPerfSource hands to the DRM counters: seconds and nanoseconds folded into one
// signed count.
std::int64_t monotonic_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A DRM client is identified by its device and its client id. The defaulted ordering lets std::set
// hold the clients already counted in one reading.
struct ClientKey {
    std::string pdev;
    std::string client_id;
    auto operator<=>(const ClientKey&) const = default;
};

// The descriptors of a process that name DRM devices; only those carry client figures.
std::vector<std::string> drm_descriptors(const std::string& base) {
    std::vector<std::string> out;
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds) return out;  // ended meanwhile, or not ours to look at
    while (dirent* fd = ::readdir(fds)) {
        // Skips "." and "..".
        if (fd->d_name[0] == '.') continue;
        // readlink does not terminate the text, so only the n bytes it returns are compared. A
        // longer target is cut at 64 bytes, which still keeps the "/dev/dri/" prefix the test
        // needs.
        char target[64];
        std::string link = base + "/fd/" + fd->d_name;
        ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        if (n <= 0 || std::string_view(target, static_cast<size_t>(n)).substr(0, 9) != "/dev/dri/") continue;
        out.emplace_back(fd->d_name);
    }
    ::closedir(fds);
    return out;
}

// The DRM clients of every process, each client once however many descriptors share it. Which
// descriptors are DRM ones is kept between readings; the figures are read afresh each time.
std::vector<std::pair<std::uint32_t, DrmClientUsage>> drm_clients(const std::string& proc_root,
                                                                  ProcCache<std::vector<std::string>>& known) {
    std::vector<std::pair<std::uint32_t, DrmClientUsage>> out;
    std::set<ClientKey> seen;
    // A refresh that reports failure gives an empty list. The lambda is how the cache learns the
    // DRM descriptors of a pid.
    if (!known.refresh(proc_root, std::chrono::steady_clock::now(), [&](std::uint32_t pid) {
            return drm_descriptors(proc_root + "/" + std::to_string(pid));
        }))
        return out;
    known.each([&](std::uint32_t pid, const std::vector<std::string>& fds) {
        for (const auto& fd : fds) {
            // A descriptor closed and reused for another file has no DRM figures and is skipped.
            auto text = read_text(proc_root + "/" + std::to_string(pid) + "/fdinfo/" + fd);
            if (!text) continue;
            auto usage = parse_drm_fdinfo(*text);
            // Several descriptors, in one process or several, may name the same client. Only the
            // first (pdev, client id) seen is counted, under the pid met first, so its time isn't
            // added twice.
            if (!usage || !seen.insert(ClientKey{usage->pdev, usage->client_id}).second) continue;
            out.emplace_back(pid, std::move(*usage));
        }
    });
    return out;
}

// GPU counters over DRM fdinfo: each collect() compares busy times with the previous reading's.
class DrmGpuCounters final : public GpuCounters {
public:
    DrmGpuCounters(std::filesystem::path proc_root, NanoClock now)
        : proc_root_(proc_root.string()), now_(std::move(now)) {}

    std::optional<GpuCounterReading> collect() override {
        const std::int64_t at = now_();
        // Wall time since the previous collect(). It is 0 on the first call, which makes every
        // percentage of that reading 0.
        const std::int64_t wall = have_base_ ? at - base_at_ : 0;
        GpuCounterReading reading;
        std::map<std::tuple<std::string, std::string, std::string>, std::uint64_t> next;
        for (auto& [pid, client] : drm_clients(proc_root_, known_)) {
            const std::string prefix = "pid_" + std::to_string(pid) + "_luid_" + client.pdev;
            for (const auto& [engine, ns] : client.engine_ns) {
                auto key = std::make_tuple(client.pdev, client.client_id, engine);
                next[key] = ns;
                double percent = 0;
                auto before = base_.find(key);
                // Worked example: busy time grew by 50,000,000 ns over a wall of 100,000,000 ns on
                // an engine kind with capacity 2, giving 50e6 / (100e6 * 2) * 100 = 25 percent. A
                // key new in this reading, or a count that did not grow, gives 0. A missing or
                // zero capacity counts as one engine.
                if (before != base_.end() && wall > 0 && ns > before->second) {
                    auto cap = client.capacity.find(engine);
                    double engines = cap != client.capacity.end() && cap->second > 0 ? double(cap->second) : 1.0;
                    percent = double(ns - before->second) / (double(wall) * engines) * 100.0;
                }
                // Every engine of every client gets an entry, named
                // "pid_<pid>_luid_<pdev>_engtype_<engine>". The memory entry uses the prefix alone
                // and appears only when the fdinfo gave VRAM.
                reading.engines.push_back({prefix + "_engtype_" + engine, percent});
            }
            if (client.vram_bytes) reading.memory.push_back({prefix, double(*client.vram_bytes)});
        }
        // The new map replaces the base whole, so clients that ended drop out instead of
        // lingering.
        base_ = std::move(next);
        base_at_ = at;
        have_base_ = true;
        return reading;
    }

private:
    std::string proc_root_;
    NanoClock now_;
    // Known DRM descriptors per pid, refreshed in each collect().
    ProcCache<std::vector<std::string>> known_;
    std::map<std::tuple<std::string, std::string, std::string>, std::uint64_t> base_;
    std::int64_t base_at_ = 0;
    bool have_base_ = false;
};

class LinuxPerfSource final : public PerfSource {
public:
    explicit LinuxPerfSource(std::optional<std::string> display) : display_(std::move(display)) {}

    std::optional<SystemTimes> system_times() override {
        auto text = read_text("/proc/stat");
        if (!text) return std::nullopt;
        // 100 ticks per second is used when sysconf can't tell.
        long hz = ::sysconf(_SC_CLK_TCK);
        return proc_stat_system_times(*text, hz > 0 ? static_cast<std::uint64_t>(hz) : 100);
    }
    std::optional<MemoryStatus> memory_status() override {
        auto text = read_text("/proc/meminfo");
        if (!text) return std::nullopt;
        return meminfo_status(*text);
    }
    std::uint32_t processor_count() override {
        long count = ::sysconf(_SC_NPROCESSORS_ONLN);
        // 0 when the count can't be read.
        return count > 0 ? static_cast<std::uint32_t>(count) : 0;
    }
    tl::expected<std::unique_ptr<GpuCounters>, GpuCountersRefused> open_gpu_counters() override {
        // The live counters use the system's own folders and the monotonic clock.
        return open_drm_gpu_counters("/sys/class/drm", "/proc", monotonic_ns);
    }
    tl::expected<std::unique_ptr<FrameEvents>, FrameEventsRefused> start_frame_events(
        FrameCallback on_frame) override {
        return start_x11_frame_events(display_, std::move(on_frame));
    }

private:
    std::optional<std::string> display_;
};

}  // namespace

std::optional<SystemTimes> proc_stat_system_times(std::string_view stat, std::uint64_t ticks_per_second) {
    // Only the aggregate line that opens the text is read. A text not starting with "cpu ", or a
    // zero tick rate, gives none.
    if (!stat.starts_with("cpu ") || ticks_per_second == 0) return std::nullopt;
    // From after "cpu " up to the first newline, or to the end when there is none.
    std::string_view line = stat.substr(4, stat.find('\n') == std::string_view::npos ? stat.npos : stat.find('\n') - 4);
    std::uint64_t v[8] = {};  // user nice system idle iowait irq softirq steal
    size_t count = 0;
    // Up to eight values are taken and later ones (the guest times) are ignored. Fewer than four
    // gives none, and values not present stay 0.
    while (count < 8) {
        line = util::trim_ascii(line);
        if (line.empty()) break;
        size_t space = line.find(' ');
        if (!parse_number(line.substr(0, space), v[count])) return std::nullopt;
        ++count;
        // The cut keeps the space, which the trim at the top of the loop removes.
        line = space == std::string_view::npos ? std::string_view{} : line.substr(space);
    }
    if (count < 4) return std::nullopt;
    // Whole seconds and the remainder are scaled apart, so ticks * 10,000,000 is never formed.
    // Example at 100 ticks per second: 12345 ticks give 123 * 10,000,000 + 45 * 10,000,000 / 100 =
    // 1,234,500,000 units of 100 ns.
    auto to_100ns = [&](std::uint64_t ticks) {
        return ticks / ticks_per_second * 10'000'000 + ticks % ticks_per_second * 10'000'000 / ticks_per_second;
    };
    SystemTimes t;
    t.idle = to_100ns(v[3] + v[4]);
    // Kernel time counts idle and iowait a second time, on top of system, irq, softirq and steal.
    t.kernel = to_100ns(v[2] + v[5] + v[6] + v[7] + v[3] + v[4]);
    t.user = to_100ns(v[0] + v[1]);
    return t;
}

std::optional<MemoryStatus> meminfo_status(std::string_view meminfo) {
    std::optional<std::uint64_t> total, available;
    // A key that appears more than once keeps its last value. An unknown unit leaves that figure
    // none.
    each_field(meminfo, [&](std::string_view key, std::string_view value) {
        if (key == "MemTotal") total = memory_bytes(value);
        else if (key == "MemAvailable") available = memory_bytes(value);
    });
    // Both figures are needed; either one missing gives none.
    if (!total || !available) return std::nullopt;
    return MemoryStatus{*total, *available};
}

std::optional<DrmClientUsage> parse_drm_fdinfo(std::string_view text) {
    DrmClientUsage usage;
    bool has_client = false;
    std::optional<std::uint64_t> total_vram, memory_vram;
    each_field(text, [&](std::string_view key, std::string_view value) {
        // Keys outside the drm- set are ignored, as are drm- keys that match no branch below.
        if (!key.starts_with("drm-")) return;
        if (key == "drm-client-id") {
            usage.client_id = std::string(value);
            has_client = true;
        } else if (key == "drm-pdev") {
            usage.pdev = std::string(value);
        } else if (key.starts_with("drm-engine-capacity-")) {
            std::uint64_t n = 0;
            if (parse_number(value, n)) usage.capacity[std::string(key.substr(20))] = n;
        } else if (key.starts_with("drm-engine-")) {
            // Busy time reads "<n> ns", and 11 strips "drm-engine-". A value that won't parse
            // leaves that engine out.
            std::string_view ns = value;
            if (ns.ends_with(" ns")) ns.remove_suffix(3);
            std::uint64_t n = 0;
            if (parse_number(util::trim_ascii(ns), n)) usage.engine_ns[std::string(key.substr(11))] = n;
        } else if (key == "drm-total-vram") {
            total_vram = memory_bytes(value);
        } else if (key == "drm-memory-vram") {
            memory_vram = memory_bytes(value);
        }
    });
    // Without drm-client-id the text names no client, even if other drm- keys were present.
    if (!has_client) return std::nullopt;
    // drm-total-vram is used when it parsed, else drm-memory-vram. With both absent, vram_bytes
    // stays none.
    usage.vram_bytes = total_vram ? total_vram : memory_vram;
    return usage;
}

tl::expected<std::unique_ptr<GpuCounters>, GpuCountersRefused> open_drm_gpu_counters(
    const std::filesystem::path& drm_root, const std::filesystem::path& proc_root, NanoClock now) {
    // Every refusal is reported at the EngineCounter stage, with the errno as its status.
    auto refused = [](int err) {
        return tl::unexpected(GpuCountersRefused{GpuCountersRefused::Stage::EngineCounter,
                                                 static_cast<std::uint32_t>(err)});
    };
    DIR* dir = ::opendir(drm_root.c_str());
    if (!dir) return refused(errno);
    bool card = false;
    while (dirent* entry = ::readdir(dir)) card |= std::string_view(entry->d_name).starts_with("card");
    ::closedir(dir);
    if (!card) return refused(ENOENT);
    auto counters = std::make_unique<DrmGpuCounters>(proc_root, std::move(now));
    (void)counters->collect();
    return counters;
}

// The live source; `display` is handed on to the X11 frame events.
std::unique_ptr<PerfSource> make_system_perf_source(std::optional<std::string> display) {
    return std::make_unique<LinuxPerfSource>(std::move(display));
}

}  // namespace corvyn::platform
