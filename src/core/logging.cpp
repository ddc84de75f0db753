/*
 * Implements the process-wide logger: a record is filtered by level and target, redacted, turned
 * into one JSON line, appended to the current UTC day's file and kept in a bounded in-memory ring.
 * The free functions reach the sink that init_logging installed through one atomic pointer, and
 * they do nothing while no sink is installed. Each LogSink guards its file and its ring with
 * separate mutexes, so tail never waits on a disk write. init_logging prunes old files right after
 * it installs the new sink.
 */
#include "core/logging.h"

#include <algorithm>
#include <system_error>

#include "core/redact.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace corvyn::core {

namespace {

// Stays null until init_logging runs; it is read with acquire, so a thread that sees a sink also
// sees it fully built.
std::atomic<LogSink*> installed_sink{nullptr};

// True for any target whose first six characters are "corvyn", so "corvyn_lib::..." targets count
// as well.
bool is_own_target(std::string_view target) {
    return target.size() >= 6 && target.substr(0, 6) == "corvyn";
}

}  // namespace

std::string_view log_level_text(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "ERROR";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Info: return "INFO";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Trace: return "TRACE";
    }
    // Reached only for a value outside the enumerators.
    return "INFO";
}

// Example: "corvyn_lib::roblox::builds" loses its prefix to become "roblox::builds", then
// "roblox.builds"; a single ':' is copied as it is.
std::string log_area(std::string_view target) {
    while (target.substr(0, 12) == "corvyn_lib::") target.remove_prefix(12);
    while (target.substr(0, 8) == "corvyn::") target.remove_prefix(8);
    std::string area;
    area.reserve(target.size());
    for (size_t i = 0; i < target.size(); ++i) {
        if (target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':') {
            area += '.';
            ++i;
        } else {
            area += target[i];
        }
    }
    return area;
}

void write_log_entry(json::Writer& writer, const LogEntry& entry) {
    writer.begin_object()
        .key("ts").string(entry.ts)
        .key("level").string(entry.level)
        .key("area").string(entry.area)
        .key("msg").string(entry.msg)
        .end_object();
}

std::string serialize_log_entry(const LogEntry& entry) {
    json::Writer w;
    write_log_entry(w, entry);
    return w.take();
}

LogSink::LogSink(std::filesystem::path logs_dir, LogLevel level, std::shared_ptr<util::Clock> clock)
    : logs_dir_(std::move(logs_dir)), level_(static_cast<int>(level)), clock_(std::move(clock)) {}

LogSink::~LogSink() {
    if (file_) std::fclose(file_);
}

bool LogSink::enabled(LogLevel level, std::string_view target) const {
    int number = static_cast<int>(level);
    // Own targets pass up to the configured level, capped at Trace (5); any other target passes
    // only Error (1) and Warn (2), whatever the level. With the level at Info, a corvyn Debug
    // record is dropped but a foreign Warn record is kept.
    if (is_own_target(target)) return number <= std::min(level_.load(std::memory_order_relaxed), 5);
    return number <= 2;
}

void LogSink::write(LogLevel level, std::string_view target, std::string_view message) {
    if (!enabled(level, target)) return;
    // One clock reading gives both the timestamp and the file's date, so a record is always
    // written to the file named for its own timestamp's day.
    util::SysTime now = clock_->now();
    LogEntry entry{util::format_rfc3339_millis(now), std::string(log_level_text(level)),
                   log_area(target), redact(message)};
    std::string line = serialize_log_entry(entry);
    line += '\n';
    {
        std::lock_guard lock(file_mutex_);
        std::string date = util::format_utc_date(now);
        // Opens the file on the first write and reopens it when the UTC date changes; if the open
        // fails, file_ stays null, the line is dropped and the next write tries again.
        if (!file_ || date != file_date_) {
            if (file_) {
                std::fclose(file_);
                file_ = nullptr;
            }
            std::error_code ec;
            std::filesystem::create_directories(logs_dir_, ec);
            file_ = std::fopen((logs_dir_ / ("corvyn-" + date + ".log")).c_str(), "ae");
            // Unbuffered, so each line goes to the OS in the single fwrite below.
            if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
            file_date_ = date;
        }
        if (file_) (void)std::fwrite(line.data(), 1, line.size(), file_);
    }
    // The ring gets the entry even when no file could be opened; once it holds 400 entries, the
    // oldest is dropped first.
    std::lock_guard lock(ring_mutex_);
    if (ring_.size() >= kLogRingCapacity) ring_.pop_front();
    ring_.push_back(std::move(entry));
}

void LogSink::flush() {
    std::lock_guard lock(file_mutex_);
    if (file_) std::fflush(file_);
}

std::vector<LogEntry> LogSink::tail(size_t limit) const {
    std::lock_guard lock(ring_mutex_);
    size_t count = std::min(limit, ring_.size());
    // Returns the newest min(limit, size) entries, oldest first; a limit of 0 gives an empty
    // vector.
    return std::vector<LogEntry>(ring_.end() - static_cast<std::ptrdiff_t>(count), ring_.end());
}

void LogSink::prune() const {
    std::error_code ec;
    std::filesystem::directory_iterator it(logs_dir_, ec);
    if (ec) return;
    std::vector<std::filesystem::path> files;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // An error while listing stops the scan, but the files found so far are still pruned.
        if (ec) break;
        std::string name = it->path().filename().string();
        if (!util::is_valid_utf8(name) || name.size() < 7) continue;
        if (name.rfind("corvyn-", 0) != 0 || !name.ends_with(".log")) continue;
        files.push_back(it->path());
    }
    if (files.size() <= kLogFilesKept) return;
    // Files are ordered by path name; with 12 matching files the loop removes files[0] and
    // files[1] and keeps the last 10. A failed remove is ignored.
    std::sort(files.begin(), files.end());
    for (size_t i = 0; i + kLogFilesKept < files.size(); ++i) std::filesystem::remove(files[i], ec);
}

void init_logging(const std::filesystem::path& logs_dir, LogLevel level,
                  std::shared_ptr<util::Clock> clock) {
    // An earlier sink may still be in use by another thread, so every sink lives to the end.
    static std::mutex sinks_mutex;
    static std::vector<std::unique_ptr<LogSink>> sinks;
    LogSink* sink;
    {
        std::lock_guard lock(sinks_mutex);
        sinks.push_back(std::make_unique<LogSink>(logs_dir, level, std::move(clock)));
        sink = sinks.back().get();
    }
    // The sink is published before pruning, so records written while prune runs already reach it.
    installed_sink.store(sink, std::memory_order_release);
    sink->prune();
}

void set_log_level(LogLevel level) {
    if (auto* sink = installed_sink.load(std::memory_order_acquire)) sink->set_level(level);
}

bool log_sink_enabled(LogLevel level, std::string_view target) {
    auto* sink = installed_sink.load(std::memory_order_acquire);
    return sink && sink->enabled(level, target);
}

void write_log_record(LogLevel level, std::string_view target, std::string_view message) {
    if (auto* sink = installed_sink.load(std::memory_order_acquire)) sink->write(level, target, message);
}

void flush_log_sink() {
    if (auto* sink = installed_sink.load(std::memory_order_acquire)) sink->flush();
}

std::vector<LogEntry> tail_logs(size_t limit) {
    auto* sink = installed_sink.load(std::memory_order_acquire);
    return sink ? sink->tail(limit) : std::vector<LogEntry>{};
}

}  // namespace corvyn::core
