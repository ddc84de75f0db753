#pragma once

// The recent-games list: the game servers the player joined, newest first, with what was learned
// about each game and a pin that keeps a visit from being trimmed. These are the list's own
// rules; where it is kept, saved and announced lives with the now-playing state.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "roblox/activity.h"
#include "util/json.h"
#include "util/time.h"

namespace corvyn::history {

inline constexpr std::string_view kHistoryFileName = "history.json";
// Unpinned visits kept by the trim after a join; pinned ones don't count.
inline constexpr size_t kMaxUnpinnedVisits = 200;

// One joined server. Job ids are compared as exact text (case matters).
struct Visit {
    uint64_t place_id = 0;
    std::optional<uint64_t> universe_id;
    std::string job_id;
    roblox::ServerKind kind = roblox::ServerKind::Public;
    std::optional<std::string> name;
    std::optional<std::string> creator;
    std::optional<std::string> icon_url;
    std::optional<std::string> location;
    util::SysTime joined_at{};
    std::optional<util::SysTime> left_at;  // none while the visit is open
    bool pinned = false;
    bool operator==(const Visit&) const = default;
};

// Every field equal.
bool visit_eq(const Visit& a, const Visit& b);

struct History {
    std::vector<Visit> visits;  // newest first; the position is the only order
    bool operator==(const History&) const = default;
};

// Reads history.json's text. Unreadable when it isn't UTF-8 JSON (a byte-order mark included), a
// key repeats, a required key is missing, a value has another type (ids negative, fractional or
// text; a kind but the three; a time that isn't RFC 3339; pinned anything but true or false), or
// anything follows the object. Unknown keys are skipped; "visits" may be missing.
tl::expected<History, json::Error> parse_history_json(std::string_view text);
// {"visits":[...]}, each visit with all eleven keys in order; absent values as null.
std::string serialize_history_json(const History& history);
// The same, two-space indented, no final newline: the file's form.
std::string serialize_history_json_pretty(const History& history);

// Puts the visit first, moving the others back by one.
void insert_visit_front(std::vector<Visit>& visits, Visit visit);

// A join: the visit of the same job and place moves to the front, reopened with the new join time
// (its details, kind and pin kept; a missing universe taken from the session), else a new open
// visit goes first. Then every pinned visit and the 200 unpinned visits nearest the front stay.
void record_visit(std::vector<Visit>& visits, const roblox::LogJoin& session);

// Closes the first visit of the job when it is open; a closed one (and later ones) stay as they are.
void close_open_visit(std::vector<Visit>& visits, std::string_view job_id, util::SysTime at);

// Closes every open visit, whatever its job. True when any was open.
bool close_all_open_visits(std::vector<Visit>& visits, util::SysTime at);

}  // namespace corvyn::history
