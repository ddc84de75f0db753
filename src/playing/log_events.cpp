#include "playing/log_events.h"

#include "app/app_state.h"
#include "app/shaders.h"
#include "core/logging.h"
#include "playing/account.h"
#include "playing/history_store.h"
#include "playing/now_playing.h"
#include "playing/resolve.h"
#include "roblox/builds.h"
#include "session/neighbours.h"

namespace corvyn::playing {

namespace {

const core::Logger log{"corvyn::playing"};

using roblox::LogEventKind;

void note_account(app::AppState& state, std::optional<uint64_t> user_id) {
    if (!user_id) return;
    const bool changed = state.player_id.with([&](std::optional<uint64_t>& stored) {
        if (stored == user_id) return false;
        stored = user_id;
        return true;
    });
    if (changed) state.runtime.spawn([&state] { lookup_roblox_account(state); });
}

}  // namespace

void handle_log_event(app::AppState& state, shell::Shell* shell, LogEventKind kind,
                      const roblox::LogEvent& event) {
    if (kind == LogEventKind::BlankApp || kind == LogEventKind::Refused) {
        const auto pinned = state.settings->snapshot().roblox.pinned_build;
        if (kind == LogEventKind::BlankApp)
            roblox::note_blank_app_build(pinned, state.detection, state.build_issue, state.events());
        else
            roblox::note_refused_build(pinned, state.detection, state.folders.cache, state.build_issue,
                                       state.events());
        return;
    }

    if (kind == LogEventKind::Joining) clear_ended_session(state);
    const util::SysTime line_time = event.line_time.value_or(state.clock->now());
    const std::optional<GameSession> old = state.now_playing.get();
    std::optional<GameSession> next = event.join;
    if (next && !next->universe_id) next->universe_id = state.universe_cache.find(next->place_id);
    state.now_playing.set(next);
    note_account(state, event.user_id);

    if (kind == LogEventKind::Joining) {
        if (old)
            state.history.list.with([&](history::History& h) {
                history::close_open_visit(h.visits, old->job_id, line_time);
            });
        if (event.join) {
            log.info("Joined a {} server of place {}", roblox::server_kind_label(event.join->kind),
                     event.join->place_id);
            if (state.settings->snapshot().games.history) {
                // The event's own session: a cached universe reaches the visit through the sync.
                state.history.list.with(
                    [&](history::History& h) { history::record_visit(h.visits, *event.join); });
                save_history_quietly(state);
                announce_history(state, shell);
            }
        }
    } else if (kind == LogEventKind::Left && old) {
        log.info("Left place {}", old->place_id);
        state.history.list.with(
            [&](history::History& h) { history::close_open_visit(h.visits, old->job_id, line_time); });
        save_history_quietly(state);
        announce_history(state, shell);
    }

    // The copy is taken under the session lock and used after it: the visit sync announces to
    // the tray, which may read the session itself.
    if (std::optional<GameSession> stored = state.now_playing.get()) {
        sync_visit_details(state, shell, *stored);
        state.runtime.spawn([&state, shell, session = *stored] { resolve_joined_game(state, shell, session); });
    }

    emit_now_playing(state);
    state.neighbours->update_presence();
    app::update_shader_thread(state);
}

}  // namespace corvyn::playing
