/*
 * Keeps the recent-games history in step with history.json, the page and the tray. At start,
 * read_history_json loads the file, or sets a damaged one aside and starts from an empty list.
 * Automatic changes call save_history_quietly and then announce_history; each takes the history
 * lock on its own. Command changes call save_history_file instead: it writes a copy and reports a
 * problem rather than a log line. sync_visit_details merges cached game and server details into
 * the visit whose job id matches a session, and it saves and announces only when that visit really
 * changed.
 */
#include "playing/history_store.h"

#include <algorithm>

#include "config/set_aside.h"
#include "core/logging.h"
#include "playing/now_playing.h"
#include "util/json_writer.h"

namespace corvyn::playing {

namespace {

const core::Logger history_store_log{"corvyn::playing"};

// history.json holds at most a few hundred visits; anything far larger is no history of ours.
constexpr uint64_t kMaxHistoryBytes = 16u << 20;

// kept_file goes along with every write. The HistorySlot rule that a damaged file left in place at
// start is never written over depends on it.
tl::expected<void, util::IoError> write_history(const PlayContext& ctx, const history::History& list) {
    return config::write_store_file(ctx.config_dir / history::kHistoryFileName,
                                    history::serialize_history_json_pretty(list), ctx.play.history.kept_file);
}

}  // namespace

LoadedHistory read_history_json(const std::filesystem::path& config_dir, const util::Clock& clock) {
    const std::filesystem::path file = config_dir / history::kHistoryFileName;
    // The read is capped at kMaxHistoryBytes, which is 16 << 20, so 16 MiB. The result is an
    // error, an empty optional when there is no file, or the text.
    auto text = config::read_store_file(file, kMaxHistoryBytes);
    std::string error;
    if (!text) {
        error = text.error().text;
    } else if (!*text) {
        // No file gives an empty history, with no notice and nothing set aside.
        return {};
    } else if (auto parsed = history::parse_history_json(**text)) {
        return {std::move(*parsed), std::nullopt, std::nullopt};
    } else {
        // A parse failure takes the same set-aside path as a read error. Either way, error keeps
        // the message for the log and the notice.
        error = parsed.error().text();
    }
    // Set aside rather than replaced by the next save: it may hold pinned games.
    auto outcome = config::set_aside_unreadable_store(file, error, history_store_log, clock);
    // The run starts with an empty list in both cases. A file that couldn't be moved comes back as
    // move_error, which becomes kept_file.
    return {history::History{}, std::move(outcome.move_error), std::move(outcome.notice)};
}

void save_history_quietly(const PlayContext& ctx) {
    // The write runs inside with(), so the list can't change between serializing and writing. The
    // lock is held during the disk I/O.
    auto written = ctx.play.history.list.with(
        [&](const history::History& list) { return write_history(ctx, list); });
    if (!written)
        history_store_log.warn("Couldn't save the recent games list: {}", written.error().text);
}

// Builds a fresh History from the given vector so it can use the same serializer as the whole
// list. It returns what emit reports.
bool emit_history_event(core::EventSink& events, const std::vector<history::Visit>& visits) {
    history::History copy{visits};
    return events.emit("history://changed", history::serialize_history_json(copy));
}

void announce_history(const PlayContext& ctx) {
    // The list is serialized and emitted under the history lock. The tray rebuild runs only after
    // the lock is released.
    ctx.play.history.list.with([&](const history::History& list) {
        ctx.events.emit("history://changed", history::serialize_history_json(list));
    });
    ctx.rebuild_tray_menu();
}

tl::expected<history::History, core::Problem> save_history_file(const PlayContext& ctx) {
    // Unlike the quiet save, this copies the list first and writes without holding the lock. The
    // copy is returned even if the list changes afterwards.
    history::History copy = ctx.play.history.list.get();
    if (auto written = write_history(ctx, copy); !written)
        return tl::unexpected(core::io_problem(std::string(kHistorySaveFailed), written.error()));
    emit_history_event(ctx.events, copy.visits);
    ctx.rebuild_tray_menu();
    return copy;
}

std::string reply_history(const history::History& history) {
    return history::serialize_history_json(history);
}

void sync_visit_details(const PlayContext& ctx, const GameSession& session) {
    // With history recording off, even existing visits are left as they are.
    if (!ctx.settings.snapshot().games.history) return;
    PlayState& play = ctx.play;
    std::optional<GameInfo> game;
    // Both caches are read before the history lock is taken, so only one lock is held at a time.
    if (session.universe_id) game = play.game_cache.find(*session.universe_id);
    std::optional<std::string> location;
    if (session.server_address)
        if (auto found = play.location_cache.find(*session.server_address))
            location = format_server_location(*found);

    const bool changed = play.history.list.with([&](history::History& list) {
        auto visit = std::find_if(list.visits.begin(), list.visits.end(),
                                  [&](const history::Visit& v) { return v.job_id == session.job_id; });
        // Only the first visit with this job id is updated. With no such visit, nothing is saved
        // or announced.
        if (visit == list.visits.end()) return false;
        const history::Visit before = *visit;
        // An existing universe is never replaced. If the session has none either, the visit stays
        // without one.
        if (!visit->universe_id) visit->universe_id = session.universe_id;
        if (game) {
            visit->name = game->name;
            visit->creator = game->creator;
            visit->icon_url = game->icon_url;
        }
        if (location) visit->location = location;
        // Comparing with the copy taken before means a sync that brings the same details, such as
        // a second resolution of the same game, doesn't rewrite the file.
        return !history::visit_eq(before, *visit);
    });
    if (!changed) return;
    save_history_quietly(ctx);
    announce_history(ctx);
}

}  // namespace corvyn::playing
