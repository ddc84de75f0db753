#pragma once

// Follows the Roblox player's log while it runs and turns the lines that matter (joining a game
// server, its universe and address, leaving, Roblox refusing the client build, a blank app
// window) into events for the now-playing record. Reads only; never writes the log.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/time.h"

namespace corvyn::roblox {

// The kind of a game server.
enum class ServerKind : uint8_t { Public, Private, Reserved };
// "public", "private", "reserved": the kind in JSON.
std::string_view server_kind_text(ServerKind kind);
// "Public", "Private", "Reserved": the kind in log lines.
std::string_view server_kind_label(ServerKind kind);

enum class LogEventKind : uint8_t {
    Joining = 0,      // a join line that opens a new join
    JoinDetails = 1,  // the universe id or the server address of the open join became known
    Left = 2,         // the leave line, a change of log file or the stop, while a join is open
    Refused = 3,      // disconnect reason 280: Roblox refused the client build
    BlankApp = 4,     // Roblox can't start its app and will show a blank window
};

// The game server the log says the player is in.
struct LogJoin {
    uint64_t place_id = 0;
    std::optional<uint64_t> universe_id;
    std::string job_id;  // as written in the log
    std::optional<std::string> server_address;
    util::SysTime joined_at{};
    ServerKind kind = ServerKind::Public;
    bool operator==(const LogJoin&) const = default;
};

// A view of the follower's state at the moment of an event.
struct LogEvent {
    LogEventKind kind = LogEventKind::Joining;
    std::optional<uint64_t> user_id;
    std::optional<LogJoin> join;  // the open join after the event (none after Left)
    std::optional<util::SysTime> line_time;
    bool operator==(const LogEvent&) const = default;
};

// Called on the follower's thread once per event, in log order; the follower reads on only after
// it returns.
using LogEventHandler = std::function<void(LogEventKind, const LogEvent&)>;

// A player log's file name: ends in ".log", holds "_Player_", doesn't hold "CrashHandler" (all
// case-sensitive; invalid bytes in the name are replaced first).
bool is_player_log_name(const std::filesystem::path& file_name);

// The newest player log of the folder written at or after `since` less 2 seconds; of equal
// times the one listed later. None when there is none or the folder can't be listed.
std::optional<std::filesystem::path> find_newest_player_log(const std::filesystem::path& folder,
                                                            util::SysTime since);

// The UTC time at the start of a Roblox log line (the text up to the first comma must be an RFC
// 3339 date-time), or none.
std::optional<util::SysTime> parse_log_timestamp(std::string_view line);

// The line rules and the join state they keep, one complete line at a time.
class LogLineReader {
public:
    explicit LogLineReader(const util::Clock& clock) : clock_(clock) {}

    void handle_line(std::string_view line, const LogEventHandler& handler);
    // Closes an open join with a Left that has no line time (a change of log file, the stop).
    void close_join(const LogEventHandler& handler);

    const std::optional<LogJoin>& join() const { return join_; }
    std::optional<uint64_t> user_id() const { return user_id_; }
    ServerKind pending_kind() const { return pending_kind_; }

private:
    void hand_over(LogEventKind kind, std::optional<util::SysTime> line_time,
                   const LogEventHandler& handler) const;

    const util::Clock& clock_;
    std::optional<LogJoin> join_;
    std::optional<uint64_t> user_id_;
    ServerKind pending_kind_ = ServerKind::Public;
};

inline constexpr uint64_t kMaxLogReadPerPass = 8 * 1024 * 1024;
// A line that runs longer than this without its line feed is no line the rules look for.
inline constexpr size_t kMaxUnfinishedLogLine = 1024 * 1024;

// Cuts the log's text into complete lines. The text after the last line feed waits for the
// next piece; once it runs past `cap` it is dropped with one warning, and so is the rest of that
// line up to its line feed, so a log without line feeds is never held or searched again.
class LogLineSplitter {
public:
    explicit LogLineSplitter(size_t cap = kMaxUnfinishedLogLine) : cap_(cap) {}

    // Hands each complete line of `text` (added to what waited) to `line`, in order.
    void feed(std::string_view text, const std::function<void(std::string_view)>& line);
    // Forgets the unfinished line (the log was replaced or cut).
    void clear();
    // The bytes of the unfinished line held now.
    size_t waiting() const { return partial_.size(); }

private:
    size_t cap_;
    std::string partial_;
    bool dropping_ = false;  // inside a line that ran past the cap
};

struct LogFollowerStart {
    std::filesystem::path logs_folder;  // Roblox\logs under the local application-data folder
    util::SysTime since{};              // earliest creation time of the running players
    LogEventHandler handler;
    std::shared_ptr<const util::Clock> clock;
    uint64_t max_read_per_pass = kMaxLogReadPerPass;
    size_t max_unfinished_line = kMaxUnfinishedLogLine;
};

// The body of the "corvyn-activity" thread: chooses the newest player log (again at most every
// 5 seconds), reads what was added to it every second and hands the events over. Returns once
// `stop` is requested, after closing an open join.
void tail_roblox_log_thread(LogFollowerStart start, std::stop_token stop);

}  // namespace corvyn::roblox
