/*
 * Applies the first-run choices in a fixed order. The profile id is checked first, then settings
 * are changed, sanitized and saved, then the active and default profile are set, and finally
 * profiles are saved and announced before the start-up payload is built. Each step returns its
 * failure at once and leaves the earlier steps in effect.
 */
#include "commands/first_run.h"

#include "app/app_state.h"
#include "commands/bootstrap.h"
#include "config/settings_read.h"
#include "config/settings_store.h"
#include "profiles/rules.h"
#include "profiles/store.h"
#include "session/neighbours.h"

namespace corvyn::commands {

tl::expected<FirstRunChoices, json::Error> read_first_run_choices(const json::Value& value) {
    FirstRunChoices choices;
    // All three fields are required; the 3 passed to read_record is this array's length.
    const json::Field fields[] = {
        json::field_into("appearance", choices.appearance, config::appearance_from_json_value, true),
        json::field_into("profile", choices.profile, json::read_string, true),
        json::field_into("richPresence", choices.rich_presence, json::read_bool, true),
    };
    if (auto read = json::read_record(value, "FirstRunChoices", fields, 3); !read)
        return tl::unexpected(read.error());
    return choices;
}

tl::expected<std::string, core::Problem> finish_first_run(app::AppState& state, shell::Shell* shell,
                                                          const FirstRunChoices& choices) {
    // A wrong id must not leave the first run marked done with the old profile in place.
    const bool known = state.profiles.read([&](const profiles::ProfileStore& store) {
        return profiles::find_profile(store.profiles, choices.profile) != nullptr;
    });
    if (!known)
        return tl::unexpected(profiles::profile_error_problem(profiles::ProfileError::not_found()));

    state.settings->update([&](config::Settings& s) {
        s.appearance = choices.appearance;
        s.discord.rich_presence = choices.rich_presence;
        s.first_run_complete = true;
        // sanitize runs on the settings with the new choices already in them.
        s.sanitize();
    });
    if (auto saved = config::save_settings(*state.settings); !saved)
        return tl::unexpected(std::move(saved.error()));

    using Chosen = tl::expected<void, profiles::ProfileError>;
    auto chosen = state.profiles.modify([&](profiles::ProfileStore& store) -> Chosen {
        // The default is set only after the active change succeeds. A failure of either becomes a
        // profile Problem.
        if (auto active = profiles::set_active_profile(store, choices.profile); !active) return active;
        return profiles::set_default_profile(store, choices.profile);
    });
    if (!chosen) return tl::unexpected(profiles::profile_error_problem(std::move(chosen.error())));

    profiles::ProfileRefreshHooks hooks;
    // Without neighbours the hooks stay empty. Otherwise neighbours is captured by value in both
    // hooks, and the tray rebuild gets the shell pointer, which may be null.
    if (auto neighbours = state.neighbours) {
        hooks.update_presence = [neighbours] { neighbours->update_presence(); };
        hooks.rebuild_tray_menu = [neighbours, shell] {
            neighbours->rebuild_tray_menu(shell);
        };
    }
    auto announced =
        profiles::save_and_announce_profiles(state.profiles, state.folders.config, state.events(), hooks);
    if (!announced) return tl::unexpected(std::move(announced.error()));
    return build_bootstrap_json(state);
}

}  // namespace corvyn::commands
