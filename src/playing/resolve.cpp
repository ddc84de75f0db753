/*
 * Fills the caches for one joined session through up to three web look-ups, in this order: the
 * place's universe, the universe's game details, and, with locate_servers on, the server's
 * location. Each step runs only when its cache misses. A failure is logged, and the later steps go
 * on with what is known. When something new was learned, the matching visit is updated. If the
 * session is still the current one, the activity and the presence are refreshed as well.
 */
#include "playing/resolve.h"

#include "core/logging.h"
#include "playing/history_store.h"
#include "playing/now_playing.h"

namespace corvyn::playing {

namespace {

const core::Logger resolve_log{"corvyn::playing"};

}  // namespace

void resolve_joined_game(const PlayContext& ctx, GameSession session) {
    bool changed = false;
    PlayState& play = ctx.play;
    net::HttpClient& client = ctx.web_client;

    // A universe found here feeds the game look-up below through the local copy, so both can be
    // learned in one pass.
    if (!session.universe_id) {
        auto universe = roblox::lookup_place_universe(client, ctx.endpoints.roblox_apis, session.place_id);
        if (universe) {
            play.universe_cache.insert(session.place_id, *universe);
            session.universe_id = *universe;
            // The stored session is patched only while it is the same job and still lacks a
            // universe, so a newer session or a value set meanwhile stays as it is.
            play.now_playing.with([&](std::optional<GameSession>& stored) {
                if (stored && stored->job_id == session.job_id && !stored->universe_id)
                    stored->universe_id = *universe;
            });
            changed = true;
        } else {
            resolve_log.info("Couldn't look up the game of this place: {}", universe.error());
        }
    }

    // Also runs when the universe came from the log or the cache, not only from the step above.
    if (session.universe_id && !play.game_cache.find(*session.universe_id)) {
        auto game = roblox::fetch_game_info(client, ctx.endpoints, *session.universe_id);
        if (game) {
            play.game_cache.insert(*session.universe_id, std::move(*game));
            changed = true;
        } else {
            resolve_log.info("Couldn't look up the game: {}", game.error());
        }
    }

    // Read from a settings snapshot. Turning it off stops only future location look-ups; locations
    // already cached still show.
    const bool locate = ctx.settings.snapshot().games.locate_servers;
    if (locate && session.server_address && !play.location_cache.find(*session.server_address)) {
        auto location = roblox::locate_server(client, ctx.endpoints, *session.server_address);
        if (location) {
            resolve_log.info("The server is in {}", format_server_location(*location));
            play.location_cache.insert(*session.server_address, std::move(*location));
            changed = true;
        } else {
            resolve_log.info("Couldn't find where the server is: {}", location.error());
        }
    }

    // Nothing new means nothing to sync or announce.
    if (!changed) return;
    std::optional<GameSession> current = play.now_playing.get();
    // Compared by job id, so a rejoin to another server of the same place counts as a different
    // session.
    if (current && current->job_id == session.job_id) {
        sync_visit_details(ctx, *current);
        emit_now_playing(play, ctx.events);
        ctx.update_presence();
    } else {
        // The player moved on: the old visit still learns its game; the new session's own
        // resolution announces what it learns.
        sync_visit_details(ctx, session);
    }
}

}  // namespace corvyn::playing
