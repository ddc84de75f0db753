/*
 * Registers two settings commands with the dispatcher and builds their replies from the settings
 * record. Both replies go through settings_reply, which encodes the record as compact JSON or
 * turns an encoding failure into an internal problem. settings_update hands the "patch" argument
 * to the app layer's patch applier and replies with the record that comes back. games_profile_set
 * checks the game key and the named profile, then edits the game-to-profile map. It saves, emits a
 * change event with a fresh snapshot, and replies with that snapshot.
 */
#include "app/app_state.h"
#include "app/settings_patch.h"
#include "commands/commands.h"
#include "config/settings_json.h"
#include "config/settings_store.h"

namespace corvyn::commands {

Reply settings_reply(const config::Settings& settings) {
    std::string json;
    // The encoder fails only when the install folder's path isn't valid UTF-8, and its error text
    // is passed along with the user-facing message.
    if (auto encoded = config::serialize_settings_json(settings, json); !encoded)
        return reply_problem(core::internal_problem("Couldn't read settings.", encoded.error()));
    return reply_json(std::move(json));
}

namespace {

Reply settings_update(CommandContext& ctx, const Args& args) {
    auto applied = app::apply_settings_patch(*ctx.state, ctx.shell, args.json("patch"));
    if (!applied) return reply_problem(std::move(applied.error()));
    return settings_reply(*applied);
}

Reply games_profile_set(CommandContext& ctx, const Args& args) {
    app::AppState& state = *ctx.state;
    const std::string& key = args.text("key");
    const std::optional<std::string> profile = args.optional_text("profile");
    if (!config::is_valid_game_key(key))
        return reply_problem(core::invalid_input_problem("That game can't be identified.",
                                                         "Open the game's page and try again."));
    if (profile) {
        // The profile's existence is checked under the profile store's read accessor before any
        // setting is touched, so an unknown id leaves the settings as they were.
        const bool exists = state.profiles.read([&](const profiles::ProfileStore& store) {
            return profiles::find_profile(store.profiles, *profile) != nullptr;
        });
        if (!exists)
            return reply_problem(core::invalid_input_problem("That profile doesn't exist any more.",
                                                             "Pick another profile."));
    }
    // A missing "profile" argument removes the game's entry. A present one replaces any earlier
    // profile stored for that key.
    state.settings->update([&](config::Settings& s) {
        if (profile)
            s.games.profiles.insert_or_assign(key, *profile);
        else
            s.games.profiles.erase(key);
    });
    // If the save fails, the in-memory change made just above is not undone here; only the error
    // is returned.
    if (auto saved = config::save_settings(*state.settings); !saved)
        return reply_problem(std::move(saved.error()));
    const config::Settings snapshot = config::snapshot_settings(*state.settings);
    (void)config::emit_settings_changed(state.events(), snapshot);
    return settings_reply(snapshot);
}

}  // namespace

void register_settings_commands(Dispatcher& d) {
    d.set_body("settings_update", settings_update);
    d.set_body("games_profile_set", games_profile_set);
}

}  // namespace corvyn::commands
