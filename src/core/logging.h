#pragma once

// The one process-wide logger: one JSON object per line {ts, level, area, msg} in one file per
// UTC day, every message redacted first, the last 400 records kept in memory.
//
// Code names its log target after its namespace: "corvyn::roblox::builds" logs in the area
// "roblox.builds". Targets that do not begin with "corvyn" belong to other components and are
// kept only at warn and error.

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/time.h"

namespace corvyn::json {
class Writer;
}

namespace corvyn::core {

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view log_level_text(LogLevel level);

struct LogEntry {
    std::string ts;
    std::string level;
    std::string area;
    std::string msg;
    bool operator==(const LogEntry&) const = default;
};

// The area of a target: leading "corvyn_lib::" then "corvyn::" removed, "::" written ".".
std::string log_area(std::string_view target);
// The entry as one compact JSON object: a line of the log file, an item of a logs reply.
void write_log_entry(json::Writer& writer, const LogEntry& entry);
// The entry as one compact JSON line (without the line feed).
std::string serialize_log_entry(const LogEntry& entry);

inline constexpr size_t kLogRingCapacity = 400;
inline constexpr size_t kLogFilesKept = 10;

class LogSink {
public:
    LogSink(std::filesystem::path logs_dir, LogLevel level,
            std::shared_ptr<util::Clock> clock = util::system_clock());
    ~LogSink();

    void set_level(LogLevel level) { level_.store(static_cast<int>(level)); }
    LogLevel level() const { return static_cast<LogLevel>(level_.load()); }
    bool enabled(LogLevel level, std::string_view target) const;
    void write(LogLevel level, std::string_view target, std::string_view message);
    void flush();
    std::vector<LogEntry> tail(size_t limit) const;
    // Deletes all but the newest log files of the folder.
    void prune() const;

private:
    std::filesystem::path logs_dir_;
    std::atomic<int> level_;
    std::shared_ptr<util::Clock> clock_;

    std::mutex file_mutex_;
    std::FILE* file_ = nullptr;
    std::string file_date_;

    mutable std::mutex ring_mutex_;
    std::deque<LogEntry> ring_;
};

// Creates and installs the process-wide sink, then prunes old files. Calling it again replaces
// the sink (tests start each case with a fresh one).
void init_logging(const std::filesystem::path& logs_dir, LogLevel level,
                  std::shared_ptr<util::Clock> clock = util::system_clock());
void set_log_level(LogLevel level);
bool log_sink_enabled(LogLevel level, std::string_view target);
void write_log_record(LogLevel level, std::string_view target, std::string_view message);
void flush_log_sink();
std::vector<LogEntry> tail_logs(size_t limit);

// The logging calls of one module: `static const Logger log{"corvyn::config"};`
class Logger {
public:
    constexpr explicit Logger(std::string_view target) : target_(target) {}

    template <typename... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        emit(LogLevel::Error, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args) const {
        emit(LogLevel::Warn, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        emit(LogLevel::Info, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        emit(LogLevel::Debug, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void trace(fmt::format_string<Args...> format, Args&&... args) const {
        emit(LogLevel::Trace, format, std::forward<Args>(args)...);
    }

    std::string_view target() const { return target_; }

private:
    template <typename... Args>
    void emit(LogLevel level, fmt::format_string<Args...> format, Args&&... args) const {
        // A rejected record costs only the filter check.
        if (!log_sink_enabled(level, target_)) return;
        write_log_record(level, target_, fmt::format(format, std::forward<Args>(args)...));
    }

    std::string_view target_;
};

}  // namespace corvyn::core
