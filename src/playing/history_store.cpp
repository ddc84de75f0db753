#include "playing/history_store.h"

#include <algorithm>

#include "app/app_state.h"
#include "config/set_aside.h"
#include "core/logging.h"
#include "playing/now_playing.h"
#include "session/neighbours.h"
#include "util/json_writer.h"

namespace corvyn::playing {

namespace {

const core::Logger log{"corvyn::playing"};

// history.json holds at most a few hundred visits; anything far larger is no history of ours.
constexpr uint64_t kMaxHistoryBytes = 16u << 20;

std::filesystem::path history_path(const app::AppState& state) {
    return state.folders.config / history::kHistoryFileName;
}

tl::expected<void, util::IoError> write_history(const app::AppState& state,
                                                const history::History& list) {
    return config::write_store_file(history_path(state), history::serialize_history_json_pretty(list),
                                    state.history.kept_file);
}

}  // namespace

LoadedHistory read_history_json(const std::filesystem::path& config_dir, const util::Clock& clock) {
    const std::filesystem::path file = config_dir / history::kHistoryFileName;
    auto text = config::read_store_file(file, kMaxHistoryBytes);
    std::string error;
    if (!text) {
        error = text.error().text;
    } else if (!*text) {
        return {};
    } else if (auto parsed = history::parse_history_json(**text)) {
        return {std::move(*parsed), std::nullopt, std::nullopt};
    } else {
        error = parsed.error().text();
    }
    // Set aside rather than replaced by the next save: it may hold pinned games.
    auto outcome = config::set_aside_unreadable_store(file, error, log, clock);
    return {history::History{}, std::move(outcome.move_error), std::move(outcome.notice)};
}

void save_history_quietly(app::AppState& state) {
    auto written = state.history.list.with(
        [&](const history::History& list) { return write_history(state, list); });
    if (!written) log.warn("Couldn't save the recent games list: {}", written.error().text);
}

bool emit_history_event(app::AppState& state, const std::vector<history::Visit>& visits) {
    history::History copy{visits};
    return state.events().emit("history://changed", history::serialize_history_json(copy));
}

void announce_history(app::AppState& state, shell::Shell* shell) {
    state.history.list.with([&](const history::History& list) {
        state.events().emit("history://changed", history::serialize_history_json(list));
    });
    state.neighbours->rebuild_tray_menu(shell);
}

tl::expected<history::History, core::Problem> save_history_file(app::AppState& state,
                                                                shell::Shell* shell) {
    history::History copy = state.history.list.get();
    if (auto written = write_history(state, copy); !written)
        return tl::unexpected(core::io_problem(std::string(kHistorySaveFailed), written.error()));
    emit_history_event(state, copy.visits);
    state.neighbours->rebuild_tray_menu(shell);
    return copy;
}

std::string reply_history(const history::History& history) {
    return history::serialize_history_json(history);
}

void sync_visit_details(app::AppState& state, shell::Shell* shell, const GameSession& session) {
    if (!state.settings->snapshot().games.history) return;
    std::optional<GameInfo> game;
    if (session.universe_id) game = state.game_cache.find(*session.universe_id);
    std::optional<std::string> location;
    if (session.server_address)
        if (auto found = state.location_cache.find(*session.server_address))
            location = format_server_location(*found);

    const bool changed = state.history.list.with([&](history::History& list) {
        auto visit = std::find_if(list.visits.begin(), list.visits.end(),
                                  [&](const history::Visit& v) { return v.job_id == session.job_id; });
        if (visit == list.visits.end()) return false;
        const history::Visit before = *visit;
        if (!visit->universe_id) visit->universe_id = session.universe_id;
        if (game) {
            visit->name = game->name;
            visit->creator = game->creator;
            visit->icon_url = game->icon_url;
        }
        if (location) visit->location = location;
        return !history::visit_eq(before, *visit);
    });
    if (!changed) return;
    save_history_quietly(state);
    announce_history(state, shell);
}

}  // namespace corvyn::playing
