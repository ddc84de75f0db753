#pragma once

// Where the recent-games list lives while the program runs: loading history.json at start,
// saving it after each change (quietly for automatic changes, with a problem for commands),
// announcing it on history://changed and to the tray, and copying a game's details into its visit.

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/event_sink.h"
#include "core/problem.h"
#include "history/history.h"
#include "playing/context.h"
#include "playing/state.h"
#include "util/io_error.h"
#include "util/time.h"

namespace corvyn::playing {

inline constexpr std::string_view kHistorySaveFailed = "Couldn't save the recent games list.";

struct LoadedHistory {
    history::History history;
    std::optional<util::IoError> kept_file;  // a damaged file that couldn't be moved aside
    std::optional<std::string> notice;       // for the user, when a damaged file was set aside
};

// Reads history.json of the config folder. Missing: an empty list. One that exists but can't be
// read or breaks the reading rules is moved aside (with a warning and a notice) so the next save
// doesn't write over it; when even that fails, it stays and is never written over this run.
LoadedHistory read_history_json(const std::filesystem::path& config_dir, const util::Clock& clock);

// Writes the whole list to history.json under the history lock; a failure only warns
// "Couldn't save the recent games list: {error}".
void save_history_quietly(const PlayContext& ctx);
// Emits history://changed with the whole list, then rebuilds the tray menu.
void announce_history(const PlayContext& ctx);
// history://changed with {"visits": visits}; false when the shell refused it.
bool emit_history_event(core::EventSink& events, const std::vector<history::Visit>& visits);
// The commands' save: a copy of the list written to history.json, then announced. A failure is
// the io problem "Couldn't save the recent games list." (nothing announced; the change stays).
tl::expected<history::History, core::Problem> save_history_file(const PlayContext& ctx);
// The compact form of a command's history result.
std::string reply_history(const history::History& history);

// Copies what is known of the session's game and server into the first visit of its job (not
// with games.history off); saves and announces only when the visit changed.
void sync_visit_details(const PlayContext& ctx, const GameSession& session);

}  // namespace corvyn::playing
