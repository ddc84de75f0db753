/*
 * Turns the Roblox player log into events. The follower loop picks the newest player log, reads
 * what was appended, decodes it lossily and lets LogLineSplitter cut it into lines.
 * LogLineReader::handle_line tries its rules on each line in a fixed order. It keeps the open
 * join, the user id and the server kind for the next join, and reports through hand_over. A change
 * of log file closes the open join but keeps the user id and pending kind.
 */
#include "roblox/activity.h"

#include <re2/re2.h>

#include <charconv>
#include <system_error>
#include <vector>

#include "core/logging.h"
#include "util/fs.h"
#include "util/text.h"

namespace corvyn::roblox {

// The switch has no default, so Public, or any value outside the three named ones, falls through
// to "public"; server_kind_label works the same way.
std::string_view server_kind_text(ServerKind kind) {
    switch (kind) {
        case ServerKind::Private: return "private";
        case ServerKind::Reserved: return "reserved";
        case ServerKind::Public: break;
    }
    return "public";
}

std::string_view server_kind_label(ServerKind kind) {
    switch (kind) {
        case ServerKind::Private: return "Private";
        case ServerKind::Reserved: return "Reserved";
        case ServerKind::Public: break;
    }
    return "Public";
}


namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const core::Logger activity_log{"corvyn::roblox::activity"};

const RE2& joining_game_regex() {
    static const RE2 re(
        R"(! Joining game '([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})' place (\d+))");
    return re;
}
const RE2& join_loadtime_user_regex() {
    // The word boundary keeps userid: from matching inside a longer key, and the lazy .*? lets it
    // stand anywhere after the prefix.
    static const RE2 re(R"(Report game_join_loadtime: .*?\buserid:(\d+))");
    return re;
}
const RE2& join_loadtime_place_regex() {
    static const RE2 re(R"(Report game_join_loadtime: placeid:(\d+),.*?universeid:(\d+))");
    return re;
}
const RE2& udmux_address_regex() {
    static const RE2 re(R"(UDMUX Address = (\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}))");
    return re;
}

// The whole text must be decimal digits that fit in 64 bits: "12a" and "" give none, and so does
// "18446744073709551616", which from_chars reports as out of range.
std::optional<uint64_t> parse_u64(std::string_view digits) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return value;
}

bool contains(std::string_view line, std::string_view marker) {
    return line.find(marker) != std::string_view::npos;
}

std::optional<util::SysTime> to_sys_time(fs::file_time_type time) {
    try {
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::file_clock::to_sys(time));
    } catch (...) {
        return std::nullopt;
    }
}

// Reads what was added to the log since `position`, at most `limit` bytes. Nothing is read when
// the file can't be opened, sought or read; a file shorter than the position starts over.
struct LogReadState {
    fs::path path;
    uint64_t position = 0;
    LogLineSplitter lines;
};

// The position grows by the bytes actually read, so a piece cut short by `limit` continues on the
// next pass. A file now shorter than the position was replaced or cut: with position 5000 and a
// 1200-byte file, the unfinished line is dropped and reading restarts at byte 0.
std::string read_new_bytes(LogReadState& log, uint64_t limit) {
    auto piece = util::read_file_piece(log.path, log.position, limit);
    if (!piece) return {};
    if (piece->file_size < log.position) {
        log.position = 0;
        log.lines.clear();
        piece = util::read_file_piece(log.path, 0, limit);
        if (!piece) return {};
    }
    log.position += piece->bytes.size();
    return std::move(piece->bytes);
}

}  // namespace

void LogLineSplitter::feed(std::string_view text,
                           const std::function<void(std::string_view)>& line) {
    size_t begin = 0;
    // After an overlong line, everything up to its next line feed is discarded; a piece with no
    // line feed is dropped whole.
    if (dropping_) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return;
        dropping_ = false;
        begin = nl + 1;
    }
    // Only the new text is searched; what waited is known to hold no line feed.
    for (size_t nl = text.find('\n', begin); nl != std::string_view::npos;
         nl = text.find('\n', begin)) {
        std::string_view piece = text.substr(begin, nl - begin);
        // Only the first line of a piece can continue the waiting text; after partial_ is cleared,
        // later lines pass as views into `text` without copying.
        if (partial_.empty()) {
            line(piece);
        } else {
            partial_.append(piece);
            line(partial_);
            partial_.clear();
        }
        begin = nl + 1;
    }
    std::string_view rest = text.substr(begin);
    // Only the unfinished remainder is measured, so complete lines longer than the cap still reach
    // the rules. With a 1 MiB cap, 900 KiB waiting plus 200 KiB of new unfinished text is dropped.
    if (partial_.size() + rest.size() > cap_) {
        activity_log.warn(
            "A line of the player log ran past {} bytes without ending; it was skipped", cap_);
        partial_.clear();
        partial_.shrink_to_fit();
        dropping_ = true;
        return;
    }
    partial_.append(rest);
}

void LogLineSplitter::clear() {
    partial_.clear();
    dropping_ = false;
}

bool is_player_log_name(const fs::path& file_name) {
    std::string name = util::path_text(file_name.filename());
    return name.ends_with(".log") && contains(name, "_Player_") && !contains(name, "CrashHandler");
}

std::optional<fs::path> find_newest_player_log(const fs::path& folder, util::SysTime since) {
    // Subtracting 2 seconds near the earliest representable time would overflow, so such a `since`
    // is used as is; otherwise a `since` of 12:00:05 accepts files written from 12:00:03.
    util::SysTime threshold =
        since < util::SysTime::min() + 2s ? since : since - std::chrono::seconds(2);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> best;
    util::SysTime best_time{};
    // An error while stepping ends the listing but keeps the best file found so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        if (!is_player_log_name(entry.path().filename())) continue;
        std::error_code time_ec;
        // Only a file is a log; a folder or a pipe of that name would stall the reading.
        if (!entry.is_regular_file(time_ec) || time_ec) continue;
        auto written = entry.last_write_time(time_ec);
        if (time_ec) continue;
        auto time = to_sys_time(written);
        if (!time || *time < threshold) continue;
        if (!best || *time >= best_time) {
            best = entry.path();
            best_time = *time;
        }
    }
    return best;
}

std::optional<util::SysTime> parse_log_timestamp(std::string_view line) {
    // Without a comma the whole line is the field; a field under 19 characters is rejected before
    // parsing.
    std::string_view field = line.substr(0, line.find(','));
    if (field.size() < 19) return std::nullopt;
    auto parsed = util::parse_rfc3339(field);
    if (!parsed) return std::nullopt;
    return *parsed;
}

void LogLineReader::hand_over(LogEventKind kind, std::optional<util::SysTime> line_time,
                              const LogEventHandler& handler) const {
    if (!handler) return;
    // The event copies the user id and join as they stand after the change that caused it.
    LogEvent event;
    event.kind = kind;
    event.user_id = user_id_;
    event.join = join_;
    event.line_time = line_time;
    handler(kind, event);
}

void LogLineReader::close_join(const LogEventHandler& handler) {
    if (!join_) return;
    join_.reset();
    hand_over(LogEventKind::Left, std::nullopt, handler);
}

void LogLineReader::handle_line(std::string_view line, const LogEventHandler& handler) {
    const re2::StringPiece text(line.data(), line.size());

    // The first rule that matches ends the line, so one line yields at most one event.
    if (contains(line, "Disconnect reason received: 280")) {
        hand_over(LogEventKind::Refused, parse_log_timestamp(line), handler);
        return;
    }
    if (contains(line, "is not a valid Service name") && contains(line, "[Roblox][CorePackages")) {
        hand_over(LogEventKind::BlankApp, parse_log_timestamp(line), handler);
        return;
    }
    // These markers only set the kind for the next new join; the kind returns to Public once a
    // join line uses it or repeats the open join.
    if (contains(line, "GameJoinUtil::joinGamePostPrivateServer")) {
        pending_kind_ = ServerKind::Private;
        return;
    }
    if (contains(line, "GameJoinUtil::initiateTeleportToReservedServer")) {
        pending_kind_ = ServerKind::Reserved;
        return;
    }

    std::string job_id, place_text;
    if (RE2::PartialMatch(text, joining_game_regex(), &job_id, &place_text)) {
        auto place = parse_u64(place_text);
        if (!place) return;
        // A repeated join line for the same job and place opens nothing and sends nothing, but
        // still resets the pending kind.
        if (join_ && join_->job_id == job_id && join_->place_id == *place) {
            pending_kind_ = ServerKind::Public;
            return;
        }
        auto line_time = parse_log_timestamp(line);
        LogJoin next;
        next.place_id = *place;
        // A new server of the same place keeps the universe id already known; a different place
        // starts without one.
        if (join_ && join_->place_id == *place) next.universe_id = join_->universe_id;
        next.job_id = std::move(job_id);
        // A line without a timestamp still gets a join time from the clock, while the event's line
        // time stays empty.
        next.joined_at = line_time.value_or(clock_.now());
        next.kind = pending_kind_;
        join_ = std::move(next);
        pending_kind_ = ServerKind::Public;
        hand_over(LogEventKind::Joining, line_time, handler);
        return;
    }

    if (contains(line, "Report game_join_loadtime:")) {
        std::string user_text, universe_text;
        if (RE2::PartialMatch(text, join_loadtime_user_regex(), &user_text))
            if (auto user = parse_u64(user_text)) user_id_ = *user;
        if (RE2::PartialMatch(text, join_loadtime_place_regex(), &place_text, &universe_text)) {
            auto place = parse_u64(place_text);
            auto universe = parse_u64(universe_text);
            // Only a report for the open join's place that brings a different universe id sends
            // JoinDetails; the user id is taken from any report.
            if (place && universe && join_ && join_->place_id == *place &&
                join_->universe_id != universe) {
                join_->universe_id = *universe;
                hand_over(LogEventKind::JoinDetails, parse_log_timestamp(line), handler);
            }
        }
        return;
    }

    std::string address;
    if (RE2::PartialMatch(text, udmux_address_regex(), &address)) {
        // An address seen with no join open, or repeated for the same join, sends nothing.
        if (!join_ || join_->server_address == address) return;
        join_->server_address = std::move(address);
        hand_over(LogEventKind::JoinDetails, parse_log_timestamp(line), handler);
        return;
    }

    if (contains(line, "[FLog::SingleSurfaceApp] leaveUGCGameInternal")) {
        if (!join_) return;
        join_.reset();
        hand_over(LogEventKind::Left, parse_log_timestamp(line), handler);
    }
}

namespace {

void follow(const LogFollowerStart& start, std::stop_token stop) {
    const util::Clock& clock = start.clock ? *start.clock : *util::system_clock();
    LogLineReader reader(clock);
    std::optional<LogReadState> current;
    util::SysTime last_choice{};

    while (!stop.stop_requested()) {
        util::SysTime now = clock.now();
        // The log is chosen again when none is followed yet, when more than 5 seconds have passed,
        // or when the clock went back, which would otherwise delay the next choice.
        if (!current || now < last_choice || now - last_choice > 5s) {
            last_choice = now;
            auto found = find_newest_player_log(start.logs_folder, start.since);
            // With no log found and none followed, it waits a second and looks again; a search
            // that finds nothing while following keeps the current file.
            if (!found && !current) {
                if (!clock.sleep_for(1s, stop)) break;
                continue;
            }
            if (found && (!current || current->path != *found)) {
                reader.close_join(start.handler);
                // A newly chosen log is read from its first byte, so with 8 MiB per pass a 20 MiB
                // log already on disk takes three passes: 8, 8 and 4 MiB.
                current = LogReadState{*found, 0, LogLineSplitter(start.max_unfinished_line)};
            }
        }

        std::string bytes = read_new_bytes(*current, start.max_read_per_pass);
        if (!bytes.empty()) {
            // Each read is decoded by itself: a character split between two reads comes out as
            // replacement characters rather than stopping the reading.
            current->lines.feed(util::utf8_lossy(bytes), [&](std::string_view line) {
                reader.handle_line(line, start.handler);
            });
        }

        if (!clock.sleep_for(1s, stop)) break;
    }
    // On a normal stop, an open join is closed with a Left that has no line time.
    reader.close_join(start.handler);
}

}  // namespace

void tail_roblox_log_thread(LogFollowerStart start, std::stop_token stop) {
    try {
        // Anything thrown from follow, the handler included, ends the thread quietly and skips the
        // closing Left.
        follow(start, stop);
    } catch (...) {
        // A throwing handler ends the following; it must not end the program.
    }
}

}  // namespace corvyn::roblox
