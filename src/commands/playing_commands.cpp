/*
 * Replies the now-playing view and edits the recent-games history. playing_get writes three parts
 * of the play state into one object: the current game, the player and the ended session. Each
 * history change runs inside the list's with() accessor. saved_history_reply then writes the
 * history file and replies the list that the save returned. A failed save replies its problem
 * after the in-memory list has already changed.
 */
#include <algorithm>

#include "app/app_state.h"
#include "app/play_wiring.h"
#include "commands/commands.h"
#include "core/logging.h"
#include "playing/account.h"
#include "playing/history_store.h"
#include "playing/now_playing.h"

namespace corvyn::commands {

namespace {

const core::Logger playing_commands_log{"corvyn::commands"};

// Replies from the save's result, not from a fresh read of the list, so the reply matches what was
// written.
Reply saved_history_reply(CommandContext& ctx) {
    auto saved = playing::save_history_file(app::play_context(*ctx.state, ctx.shell));
    if (!saved) return reply_problem(std::move(saved.error()));
    return reply_json(playing::reply_history(*saved));
}

Reply playing_get(CommandContext& ctx, const Args&) {
    const playing::PlayState& play = ctx.state->play;
    const auto now = playing::build_now_playing(play);
    const auto player = playing::build_player_payload(play);
    // Read once into a local, so the reply holds a single consistent ended value.
    const auto ended = play.ended.get();
    json::Writer w;
    w.begin_object();
    w.key("now");
    playing::write_now_playing(w, now);
    w.key("player");
    playing::write_player(w, player);
    w.key("ended");
    playing::write_ended(w, ended);
    w.end_object();
    return reply_json(w.take());
}

Reply playing_dismiss_end(CommandContext& ctx, const Args&) {
    playing::clear_ended_session(ctx.state->play, ctx.state->events());
    return reply_null();
}

Reply history_get(CommandContext& ctx, const Args&) {
    return reply_json(playing::reply_history(ctx.state->play.history.list.get()));
}

Reply history_pin(CommandContext& ctx, const Args& args) {
    // An unknown jobId changes nothing, yet the list is still saved and replied.
    const std::string& job_id = args.text("jobId");
    const bool pinned = args.flag("pinned");
    ctx.state->play.history.list.with([&](history::History& h) {
        auto visit = std::find_if(h.visits.begin(), h.visits.end(),
                                  [&](const history::Visit& v) { return v.job_id == job_id; });
        // Only the first visit with that id is changed, while history_remove below erases every
        // visit that matches.
        if (visit != h.visits.end()) visit->pinned = pinned;
    });
    return saved_history_reply(ctx);
}

Reply history_remove(CommandContext& ctx, const Args& args) {
    const std::string& job_id = args.text("jobId");
    ctx.state->play.history.list.with([&](history::History& h) {
        std::erase_if(h.visits, [&](const history::Visit& v) { return v.job_id == job_id; });
    });
    return saved_history_reply(ctx);
}

Reply history_clear(CommandContext& ctx, const Args&) {
    ctx.state->play.history.list.with([](history::History& h) { h.visits.clear(); });
    // Logged only for a full clear; pins and removals leave no log line here.
    playing_commands_log.info("Cleared the recent games list");
    return saved_history_reply(ctx);
}

}  // namespace

void register_playing_commands(Dispatcher& d) {
    d.set_body("playing_get", playing_get);
    d.set_body("playing_dismiss_end", playing_dismiss_end);
    d.set_body("history_get", history_get);
    d.set_body("history_pin", history_pin);
    d.set_body("history_remove", history_remove);
    d.set_body("history_clear", history_clear);
}

}  // namespace corvyn::commands
