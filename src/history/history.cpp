/*
 * Reads and writes the recent-games list as JSON and applies its join and leave rules to the
 * in-memory vector of visits. Parsing goes through the generic json record readers with one field
 * table per record and fails on the first bad visit; serialising writes every key of every visit
 * in a fixed order. record_visit, close_open_visit and close_all_open_visits edit the vector in
 * place, and record_visit trims it after each join.
 */
#include "history/history.h"

#include <algorithm>
#include <array>

#include "util/json_writer.h"

namespace corvyn::history {

namespace {

using json::Error;
using json::Field;
using json::Value;

// The position in this array is the ServerKind value read_kind produces, so the order must follow
// the enum's.
constexpr std::array<std::string_view, 3> kKindNames = {"public", "private", "reserved"};

tl::expected<roblox::ServerKind, Error> read_kind(const Value& value) {
    if (!value.is_string()) return tl::unexpected(json::invalid_type(value, "enum ServerKind"));
    auto index = json::read_enum(value, "ServerKind", kKindNames);
    if (!index) return tl::unexpected(index.error());
    return static_cast<roblox::ServerKind>(*index);
}

// Adapts a plain reader for an optional field by handing it to json::read_optional; the reader is
// captured by value.
template <typename T, typename Read>
auto optional_of(Read read) {
    return [read](const Value& value) { return json::read_optional<T>(value, read); };
}

tl::expected<Visit, Error> read_visit(const Value& value) {
    Visit visit;
    const Field fields[] = {
        json::field_into("placeId", visit.place_id, json::read_u64, true),
        json::field_into("universeId", visit.universe_id, optional_of<uint64_t>(json::read_u64)),
        json::field_into("jobId", visit.job_id, json::read_string, true),
        json::field_into("kind", visit.kind, read_kind, true),
        json::field_into("name", visit.name, optional_of<std::string>(json::read_string)),
        json::field_into("creator", visit.creator, optional_of<std::string>(json::read_string)),
        json::field_into("iconUrl", visit.icon_url, optional_of<std::string>(json::read_string)),
        json::field_into("location", visit.location, optional_of<std::string>(json::read_string)),
        json::field_into("joinedAt", visit.joined_at, json::read_timestamp, true),
        json::field_into("leftAt", visit.left_at, optional_of<util::SysTime>(json::read_timestamp)),
        json::field_into("pinned", visit.pinned, json::read_bool),
    };
    if (auto read = json::read_record(value, "Visit", fields, 9); !read) return tl::unexpected(read.error());
    return visit;
}

tl::expected<std::vector<Visit>, Error> read_visits(const Value& value) {
    // One bad item fails the whole list, so a history is read completely or not at all.
    if (!value.is_array()) return tl::unexpected(json::invalid_type(value, "a sequence"));
    std::vector<Visit> visits;
    visits.reserve(value.items.size());
    for (const Value& item : value.items) {
        auto visit = read_visit(item);
        if (!visit) return tl::unexpected(visit.error());
        visits.push_back(std::move(*visit));
    }
    return visits;
}

void write_visit(json::Writer& w, const Visit& v) {
    w.begin_object();
    w.key("placeId").unsigned_integer(v.place_id);
    w.key("universeId");
    v.universe_id ? w.unsigned_integer(*v.universe_id) : w.null();
    w.key("jobId").string(v.job_id);
    w.key("kind").string(roblox::server_kind_text(v.kind));
    w.key("name").optional_string(v.name);
    w.key("creator").optional_string(v.creator);
    w.key("iconUrl").optional_string(v.icon_url);
    w.key("location").optional_string(v.location);
    // Times are written as RFC 3339 text, the form read_timestamp accepts on the way back.
    w.key("joinedAt").string(util::format_rfc3339(v.joined_at));
    w.key("leftAt");
    v.left_at ? w.string(util::format_rfc3339(*v.left_at)) : w.null();
    w.key("pinned").boolean(v.pinned);
    w.end_object();
}

std::string serialize(const History& history, json::Writer::Style style) {
    json::Writer w(style);
    w.begin_object();
    w.key("visits").begin_array();
    for (const auto& visit : history.visits) write_visit(w, visit);
    w.end_array();
    w.end_object();
    return w.take();
}

void trim_visits(std::vector<Visit>& visits) {
    size_t unpinned = 0;
    // The predicate counts unpinned visits as they are met from the front: the first 200 stay,
    // each later unpinned one goes, and pinned visits neither count nor go.
    std::erase_if(visits, [&](const Visit& visit) {
        if (visit.pinned) return false;
        return ++unpinned > kMaxUnpinnedVisits;
    });
}

}  // namespace

bool visit_eq(const Visit& a, const Visit& b) { return a == b; }

tl::expected<History, Error> parse_history_json(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return tl::unexpected(value.error());
    History history;
    const Field fields[] = {json::field_into("visits", history.visits, read_visits)};
    if (auto read = json::read_record(*value, "History", fields); !read) return tl::unexpected(read.error());
    return history;
}

std::string serialize_history_json(const History& history) {
    return serialize(history, json::Writer::Style::Compact);
}

std::string serialize_history_json_pretty(const History& history) {
    return serialize(history, json::Writer::Style::Pretty);
}

void insert_visit_front(std::vector<Visit>& visits, Visit visit) {
    visits.insert(visits.begin(), std::move(visit));
}

void record_visit(std::vector<Visit>& visits, const roblox::LogJoin& session) {
    // A visit matches here only on both job id and place id, whereas close_open_visit matches on
    // job id alone.
    auto found = std::find_if(visits.begin(), visits.end(), [&](const Visit& visit) {
        return visit.job_id == session.job_id && visit.place_id == session.place_id;
    });
    Visit visit;
    if (found != visits.end()) {
        // Moving the old visit keeps its name, creator, icon, location, kind and pin; only the
        // join time, the open state and a missing universe change.
        visit = std::move(*found);
        visits.erase(found);
        visit.joined_at = session.joined_at;
        visit.left_at.reset();
        if (!visit.universe_id) visit.universe_id = session.universe_id;
    } else {
        visit.place_id = session.place_id;
        visit.universe_id = session.universe_id;
        visit.job_id = session.job_id;
        visit.kind = session.kind;
        visit.joined_at = session.joined_at;
    }
    // The visit goes to the front before the trim, so the joined visit is always among the
    // unpinned ones kept.
    insert_visit_front(visits, std::move(visit));
    trim_visits(visits);
}

void close_open_visit(std::vector<Visit>& visits, std::string_view job_id, util::SysTime at) {
    auto found = std::find_if(visits.begin(), visits.end(),
                              [&](const Visit& visit) { return visit.job_id == job_id; });
    // Only the first visit with this job id is looked at; if it is already closed nothing changes,
    // even when an older visit of that job is still open.
    if (found != visits.end() && !found->left_at) found->left_at = at;
}

bool close_all_open_visits(std::vector<Visit>& visits, util::SysTime at) {
    bool closed = false;
    for (auto& visit : visits)
        if (!visit.left_at) {
            visit.left_at = at;
            closed = true;
        }
    return closed;
}

}  // namespace corvyn::history
