#pragma once

// What the page sees of the game being played (roblox://activity, playing_get) and of a play that
// ended (roblox://ended), built on demand from the stored session and the caches.

#include <cstdint>
#include <optional>
#include <string>

#include "core/event_sink.h"
#include "playing/state.h"
#include "util/json_writer.h"

namespace corvyn::playing {

struct NowPlaying {
    uint64_t place_id = 0;
    std::optional<uint64_t> universe_id;
    std::string job_id;
    roblox::ServerKind kind = roblox::ServerKind::Public;
    util::SysTime joined_at{};
    std::optional<GameInfo> game;
    std::optional<std::string> location;
    std::optional<std::string> join_url;  // public servers only
    std::string page_url;
    bool operator==(const NowPlaying&) const = default;
};

// "{city}, {country_code}", or the country's name alone when the city is empty.
std::string format_server_location(const ServerLocation& location);
GameInfo clone_game_info(const GameInfo& info);

// The link that joins the same public server on Roblox's site; none for other kinds.
std::optional<std::string> join_url_for(uint64_t place_id, std::string_view job_id,
                                        roblox::ServerKind kind);
// The game's page on Roblox's site.
std::string page_url_for(uint64_t place_id);

// From the stored session and the caches, one lock at a time; none without a session.
std::optional<NowPlaying> build_now_playing(const PlayState& play);
// roblox://activity with the record, or null.
void emit_now_playing(const PlayState& play, core::EventSink& events);
// Takes the ended card out; when there was one, emits roblox://ended with null.
void clear_ended_session(PlayState& play, core::EventSink& events);

void write_now_playing(json::Writer& w, const std::optional<NowPlaying>& now);
void write_ended(json::Writer& w, const std::optional<Ended>& ended);
std::string serialize_now_playing_json(const std::optional<NowPlaying>& now);
std::string serialize_ended_json(const std::optional<Ended>& ended);

}  // namespace corvyn::playing
