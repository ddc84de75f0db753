#pragma once

// The signed-in account: the log names it only by its user id; the users API gives its names.

#include <cstdint>
#include <optional>
#include <string>

#include "playing/context.h"
#include "playing/state.h"
#include "util/json_writer.h"

namespace corvyn::playing {

struct Player {
    uint64_t id = 0;
    std::optional<RobloxUser> info;  // only when the stored answer is this account's
    std::string profile_url;
    bool operator==(const Player&) const = default;
};

// Looks the current account id up unless the stored answer already belongs to it; a success is
// stored and announced on roblox://player, a failure logged. Reads the id when it runs.
void lookup_roblox_account(const PlayContext& ctx);

// The account as the page sees it; none while no id is known.
std::optional<Player> build_player_payload(const PlayState& play);

void write_player(json::Writer& w, const std::optional<Player>& player);
std::string serialize_player_json(const std::optional<Player>& player);

}  // namespace corvyn::playing
