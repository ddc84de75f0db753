/*
 * Tracks whether Roblox runs and what is being played. run_roblox_watcher samples the processes on
 * a timer; both reconcile functions take reconcile_mutex, and a generation counter drops any
 * sample taken before a launch was reported. transition acts only when the running flag changes.
 * On start it attaches a log follower thread; on close it ends the play. After either, it updates
 * presence, launch status, tray and shader thread. Player log events go to build records or play
 * tracking. PlayingNeighbours answers play and customisation questions from the state and forwards
 * the rest to the wrapped neighbours.
 */
#include "app/roblox_watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "app/app_state.h"
#include "app/shaders.h"
#include "app/play_wiring.h"
#include "app/window_rules.h"
#include "core/logging.h"
#include "mods/customisations.h"
#include "playing/history_store.h"
#include "playing/log_events.h"
#include "playing/now_playing.h"
#include "roblox/builds.h"
#include "roblox/process.h"
#include "session/launch_status.h"
#include "session/neighbours.h"
#include "util/json_writer.h"

namespace corvyn::app {

namespace {

const core::Logger state_log{"corvyn::state"};
const core::Logger playing_log{"corvyn::playing"};

// For example, running with one player gives {"running":true,"pids":[1234]}.
std::string running_payload(bool running, std::span<const uint32_t> pids) {
    json::Writer w;
    w.begin_object();
    w.key("running").boolean(running);
    w.key("pids").begin_array();
    for (uint32_t pid : pids) w.unsigned_integer(pid);
    w.end_array();
    w.end_object();
    return w.take();
}

playing::Ended ended_card(AppState& state, const playing::GameSession& session, util::SysTime now) {
    playing::Ended card;
    card.place_id = session.place_id;
    card.universe_id = session.universe_id;
    card.job_id = session.job_id;
    card.kind = session.kind;
    if (session.universe_id)
        if (auto game = state.play.game_cache.find(*session.universe_id)) {
            card.name = game->name;
            card.icon_url = game->icon_url;
        }
    card.join_url = playing::join_url_for(session.place_id, session.job_id, session.kind);
    const auto played = std::chrono::duration_cast<std::chrono::seconds>(now - session.joined_at);
    // A negative duration, for example after a clock step back, is clamped to 0.
    card.played_secs = played.count() > 0 ? static_cast<uint64_t>(played.count()) : 0;
    card.at = now;
    return card;
}

void close_play(AppState& state, shell::Shell* shell) {
    // The follower is taken out of its slot and told to stop, so no more log events feed the play
    // being closed.
    if (auto follower = state.play.log_follower.take()) follower->request_stop();
    const util::SysTime now = state.clock->now();
    const std::optional<playing::GameSession> session = state.play.now_playing.take();
    // Open visits are closed at the same time `now` whether or not a session existed.
    state.play.history.list.with(
        [&](history::History& h) { history::close_all_open_visits(h.visits, now); });
    if (session) {
        const playing::PlayContext ctx = play_context(state, shell);
        playing::save_history_quietly(ctx);
        playing::announce_history(ctx);
        // During a restart the play is saved, but no ended card is shown.
        if (!state.restarting) {
            playing::Ended card = ended_card(state, *session, now);
            playing_log.info("Roblox closed while in place {} without leaving the game first",
                             session->place_id);
            state.play.ended.set(card);
            state.events().emit("roblox://ended", playing::serialize_ended_json(card));
        }
    }
    // This is emitted even without a session, so watchers see now-playing cleared.
    playing::emit_now_playing(state.play, state.events());
}

// The transition; the caller holds the reconcile lock.
void transition(AppState& state, shell::Shell* shell, std::span<const uint32_t> pids) {
    const bool running = !pids.empty();
    // exchange returns the old value, so repeated samples in the same state are no-ops and each
    // change acts once.
    if (state.roblox_running.exchange(running) == running) return;
    state_log.info("{}", running ? "Roblox started" : "Roblox closed");
    state.events().emit("roblox://running", running_payload(running, pids));
    if (running)
        attach_to_roblox(state, shell);
    else
        close_play(state, shell);
    state.neighbours->update_presence();
    if (!running) {
        state.launch.replace_if(state.events(), session::LaunchStatus::State::Running,
                                session::LaunchStatus::idle());
        // The stepped-aside flag is cleared whether or not a shell exists, and the closed-check
        // runs only with a shell.
        if (state.stepped_aside.exchange(false) && shell) {
            auto check = state.play_threads.spawn("corvyn-closed", [&state, shell](std::stop_token stop) {
                handle_roblox_closed(state, *shell, stop);
            });
            if (!check) state_log.warn("Couldn't start the check after Roblox closed: {}", check.error().text);
        }
    }
    state.neighbours->rebuild_tray_menu(shell);
    update_shader_thread(state);
}

// One event of the player's log: the build warnings go to the build records, the rest to play
// tracking; the shader overlay follows whether a game is being played.
void handle_player_log_event(AppState& state, shell::Shell* shell, roblox::LogEventKind kind,
                             const roblox::LogEvent& event) {
    if (kind == roblox::LogEventKind::BlankApp || kind == roblox::LogEventKind::Refused) {
        const auto pinned = state.settings->snapshot().roblox.pinned_build;
        // A pinned build, if any, is read from the settings snapshot and passed to the build
        // records.
        if (kind == roblox::LogEventKind::BlankApp)
            roblox::note_blank_app_build(pinned, state.detection, state.build_issue, state.events());
        else
            roblox::note_refused_build(pinned, state.detection, state.folders.cache, state.build_issue,
                                       state.events());
        return;
    }
    playing::handle_log_event(play_context(state, shell), kind, event);
    update_shader_thread(state);
}

// When the play began: the earliest creation time of the running players, else now.
util::SysTime play_start(AppState& state) {
    std::optional<int64_t> earliest;
    // Players created before the Unix epoch in file time are ignored. For two players created at
    // t1 < t2, the start is t1.
    if (auto snapshot = roblox::list_processes(*state.processes))
        for (const auto& entry : roblox::processes_named(*snapshot, roblox::kPlayerExe))
            if (entry.create_time >= platform::kFileTimeUnixEpoch)
                earliest = std::min(earliest.value_or(std::numeric_limits<int64_t>::max()), entry.create_time);
    // With no usable process list or no player, the start falls back to the clock's now.
    return earliest ? roblox::file_time_to_sys(*earliest) : state.clock->now();
}

class PlayingNeighbours final : public session::Neighbours {
public:
    PlayingNeighbours(AppState& state, std::shared_ptr<session::Neighbours> rest)
        : state_(state), rest_(std::move(rest)) {}

    void reconcile_roblox_running(shell::Shell* shell, std::span<const uint32_t> pids) override {
        app::reconcile_roblox_running(state_, shell, pids);
    }
    std::optional<session::NowPlayingServer> now_playing() override {
        auto session = state_.play.now_playing.get();
        if (!session) return std::nullopt;
        return session::NowPlayingServer{session->place_id, session->job_id, session->kind};
    }

    void update_presence() override { rest_->update_presence(); }
    // The game form needs the game's details cached; until then Discord keeps the launcher form.
    discord::PresencePlay presence_play() override {
        discord::PresencePlay play;
        play.account_id = state_.play.player_id.get();
        const auto session = state_.play.now_playing.get();
        if (!session) return play;
        const auto universe = session->universe_id ? session->universe_id
                                                   : state_.play.universe_cache.find(session->place_id);
        if (!universe) return play;
        const auto info = state_.play.game_cache.find(*universe);
        if (!info) return play;
        play.game = discord::PresencePlay::Game{info->name,        info->creator,   info->icon_url,
                                                session->joined_at, session->place_id, session->job_id,
                                                session->kind == roblox::ServerKind::Public};
        return play;
    }
    std::string region_label(std::string_view region) override { return rest_->region_label(region); }
    tl::expected<session::ServerPick, std::string> find_launch_server(
        uint64_t place_id, config::ServerPickMode mode, const std::string& region,
        std::stop_token stop) override {
        return rest_->find_launch_server(place_id, mode, region, stop);
    }
    std::optional<session::CustomisationReport> reapply_customisations(
        const std::filesystem::path& version_folder) override {
        // The mods work lock is held during the reapply, so it does not overlap other
        // customisation work.
        std::lock_guard work(state_.mods.work);
        auto report = mods::reapply_customisations(state_.mods, version_folder);
        if (!report) return std::nullopt;
        // Only the count of missing files is reported, together with the errors.
        return session::CustomisationReport{report->missing.size(), report->errors};
    }
    // A config equal to the default means no customisations are set.
    bool customisations_set() override { return !state_.mods.copy_config().is_default(); }
    void rebuild_tray_menu(shell::Shell* shell) override { rest_->rebuild_tray_menu(shell); }

private:
    AppState& state_;
    std::shared_ptr<session::Neighbours> rest_;
};

}  // namespace

void reconcile_roblox_running(AppState& state, shell::Shell* shell, std::span<const uint32_t> pids) {
    std::lock_guard lock(state.reconcile_mutex);
    // Raising the generation makes any poll sample taken before this call fail its check and be
    // dropped.
    ++state.reconcile_generation;
    transition(state, shell, pids);
}

bool reconcile_roblox_sample(AppState& state, shell::Shell* shell, std::span<const uint32_t> pids,
                             uint64_t generation) {
    std::lock_guard lock(state.reconcile_mutex);
    // A launch reported while this sample was taken: what it saw may be older than the report.
    if (state.reconcile_generation.load() != generation) return false;
    transition(state, shell, pids);
    return true;
}

void attach_to_roblox(AppState& state, shell::Shell* shell) {
    const util::SysTime since = play_start(state);
    // Each follower has its own stop source, so it can be stopped on its own and not only when the
    // program exits.
    std::stop_source stop;
    roblox::LogFollowerStart start;
    start.logs_folder = session::roblox_logs_folder(state.roots.local_app_data);
    start.since = since;
    start.clock = state.clock;
    start.handler = [&state, shell](roblox::LogEventKind kind, const roblox::LogEvent& event) {
        handle_player_log_event(state, shell, kind, event);
    };
    auto started = state.play_threads.spawn(
        "corvyn-activity", [start = std::move(start), stop](std::stop_token exiting) mutable {
            // Ends when the play closes, a newer follower replaces it, or the program exits.
            std::stop_callback on_exit(exiting, [stop]() mutable { stop.request_stop(); });
            // The follower reads logs newer than `since`, the players' earliest start, so lines
            // from the current play already written are picked up.
            roblox::tail_roblox_log_thread(std::move(start), stop.get_token());
        });
    // If the thread cannot start, the slot keeps its previous follower.
    if (!started) {
        playing_log.warn("Couldn't follow Roblox's log: {}", started.error().text);
        return;
    }
    // The new follower's stop source is installed and any older follower is stopped, so one
    // follower runs at a time.
    state.play.log_follower.with([&](std::optional<std::stop_source>& current) {
        if (current) current->request_stop();
        current = stop;
    });
}

void run_roblox_watcher(AppState& state, shell::Shell* shell, std::stop_token stop) {
    // sleep_for returns false once stop is requested, which ends the loop.
    while (state.clock->sleep_for(kRobloxPollInterval, stop)) {
        if (state.quitting) return;
        // The generation is read before sampling, so a launch reported during the sample
        // invalidates that sample.
        const uint64_t generation = state.reconcile_generation.load();
        const auto pids = roblox::running_roblox_pids(*state.processes, *state.windows, state.clock->now());
        // A rejected sample is dropped; the next poll samples again.
        reconcile_roblox_sample(state, shell, pids, generation);
    }
}

std::shared_ptr<session::Neighbours> playing_neighbours(AppState& state,
                                                       std::shared_ptr<session::Neighbours> rest) {
    return std::make_shared<PlayingNeighbours>(state, std::move(rest));
}

}  // namespace corvyn::app
