#include "playing/resolve.h"

#include "app/app_state.h"
#include "core/logging.h"
#include "playing/history_store.h"
#include "playing/now_playing.h"
#include "session/neighbours.h"

namespace corvyn::playing {

namespace {

const core::Logger log{"corvyn::playing"};

}  // namespace

void resolve_joined_game(app::AppState& state, shell::Shell* shell, GameSession session) {
    bool changed = false;
    net::HttpClient& client = *state.web_client;

    if (!session.universe_id) {
        auto universe = roblox::lookup_place_universe(client, state.endpoints.roblox_apis, session.place_id);
        if (universe) {
            state.universe_cache.insert(session.place_id, *universe);
            session.universe_id = *universe;
            state.now_playing.with([&](std::optional<GameSession>& stored) {
                if (stored && stored->job_id == session.job_id && !stored->universe_id)
                    stored->universe_id = *universe;
            });
            changed = true;
        } else {
            log.info("Couldn't look up the game of this place: {}", universe.error());
        }
    }

    if (session.universe_id && !state.game_cache.find(*session.universe_id)) {
        auto game = roblox::fetch_game_info(client, state.endpoints, *session.universe_id);
        if (game) {
            state.game_cache.insert(*session.universe_id, std::move(*game));
            changed = true;
        } else {
            log.info("Couldn't look up the game: {}", game.error());
        }
    }

    const bool locate = state.settings->snapshot().games.locate_servers;
    if (locate && session.server_address && !state.location_cache.find(*session.server_address)) {
        auto location = roblox::locate_server(client, state.endpoints, *session.server_address);
        if (location) {
            log.info("The server is in {}", format_server_location(*location));
            state.location_cache.insert(*session.server_address, std::move(*location));
            changed = true;
        } else {
            log.info("Couldn't find where the server is: {}", location.error());
        }
    }

    if (!changed) return;
    std::optional<GameSession> current = state.now_playing.get();
    if (current && current->job_id == session.job_id) {
        sync_visit_details(state, shell, *current);
        emit_now_playing(state);
        state.neighbours->update_presence();
    } else {
        // The player moved on: the old visit still learns its game; the new session's own
        // resolution announces what it learns.
        sync_visit_details(state, shell, session);
    }
}

}  // namespace corvyn::playing
