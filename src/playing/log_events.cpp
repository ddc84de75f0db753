/*
 * Applies each play event read from the player log to PlayState. It replaces the stored session,
 * notes the account id, closes and opens history visits, and hands network look-ups to the runtime
 * so the follower thread never waits. Order matters inside handle_log_event. The ended card is
 * cleared and the old session is read before the new one is stored, and visits are closed under
 * the old job id. The visit sync, the game look-up and the activity event all use the session as
 * stored at the end.
 */
#include "playing/log_events.h"

#include "core/logging.h"
#include "playing/account.h"
#include "playing/history_store.h"
#include "playing/now_playing.h"
#include "playing/resolve.h"

namespace corvyn::playing {

namespace {

const core::Logger log_events_log{"corvyn::playing"};

using roblox::LogEventKind;

// The compare and the store happen under one lock, so only the event that changes the id starts an
// account look-up. An event with no id leaves the stored id alone.
void note_account(const PlayContext& ctx, std::optional<uint64_t> user_id) {
    if (!user_id) return;
    const bool changed = ctx.play.player_id.with([&](std::optional<uint64_t>& stored) {
        if (stored == user_id) return false;
        stored = user_id;
        return true;
    });
    if (changed) ctx.runtime.spawn([ctx] { lookup_roblox_account(ctx); });
}

}  // namespace

void handle_log_event(const PlayContext& ctx, LogEventKind kind, const roblox::LogEvent& event) {
    if (kind == LogEventKind::BlankApp || kind == LogEventKind::Refused) return;
    PlayState& play = ctx.play;

    if (kind == LogEventKind::Joining) clear_ended_session(play, ctx.events);
    // An event without a line timestamp closes visits at the current clock time.
    const util::SysTime line_time = event.line_time.value_or(ctx.clock.now());
    const std::optional<GameSession> old = play.now_playing.get();
    std::optional<GameSession> next = event.join;
    // Every handled event replaces the session with its own join, so an event without a join
    // clears it. A join lacking a universe takes one from the place cache. A miss leaves it empty
    // for resolve_joined_game to look up.
    if (next && !next->universe_id) next->universe_id = play.universe_cache.find(next->place_id);
    play.now_playing.set(next);
    note_account(ctx, event.user_id);

    if (kind == LogEventKind::Joining) {
        // The earlier session's open visit is closed even when no Left event came between two
        // joins.
        if (old)
            play.history.list.with([&](history::History& h) {
                history::close_open_visit(h.visits, old->job_id, line_time);
            });
        if (event.join) {
            log_events_log.info("Joined a {} server of place {}",
                                roblox::server_kind_label(event.join->kind), event.join->place_id);
            if (ctx.settings.snapshot().games.history) {
                // The event's own session: a cached universe reaches the visit through the sync.
                play.history.list.with(
                    [&](history::History& h) { history::record_visit(h.visits, *event.join); });
                save_history_quietly(ctx);
                announce_history(ctx);
            }
        }
    } else if (kind == LogEventKind::Left && old) {
        log_events_log.info("Left place {}", old->place_id);
        // Leaving saves and announces without checking games.history, unlike a join.
        play.history.list.with(
            [&](history::History& h) { history::close_open_visit(h.visits, old->job_id, line_time); });
        save_history_quietly(ctx);
        announce_history(ctx);
    }

    // The copy is taken under the session lock and used after it: the visit sync announces to
    // the tray, which may read the session itself.
    if (std::optional<GameSession> stored = play.now_playing.get()) {
        sync_visit_details(ctx, *stored);
        // The task gets its own copy of the session, because the stored one may change before the
        // task runs.
        ctx.runtime.spawn([ctx, session = *stored] { resolve_joined_game(ctx, session); });
    }

    // Sent on every handled event, even one that changed nothing the page shows.
    emit_now_playing(play, ctx.events);
    ctx.update_presence();
}

}  // namespace corvyn::playing
