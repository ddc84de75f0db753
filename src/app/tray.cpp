/*
 * Builds the tray menu and tooltip from the app state and turns a chosen item id back into an
 * action. build_tray_menu makes the menu whole each time from a copy of the visit history, the
 * profile store snapshot, the settings snapshot and roblox_running. rebuild_tray_menu then hands
 * the menu and the tooltip to the shell. handle_tray_event matches the item ids that
 * build_tray_menu gives out, such as "show", "launch", "visit:" plus a job id and "profile:" plus
 * a profile id. It then starts a launch, switches shaders, changes profile, opens the window or
 * quits.
 */
#include "app/tray.h"

#include <fmt/format.h>

#include <set>

#include "app/app_state.h"
#include "app/launch_wiring.h"
#include "app/settings_patch.h"
#include "app/window_rules.h"
#include "core/logging.h"
#include "profiles/rules.h"
#include "profiles/store.h"
#include "session/launch_entry.h"
#include "session/launch_status.h"

namespace corvyn::app {

namespace {

const core::Logger tray_log{"corvyn::tray"};

shell::TrayMenuItem item(std::string id, std::string text, bool enabled = true,
                         std::optional<bool> checked = std::nullopt) {
    // The last field, the children, starts empty; submenus fill it afterwards.
    return shell::TrayMenuItem{std::move(id), std::move(text), enabled, checked, {}};
}

shell::TrayMenuItem separator() { return shell::TrayMenuItem{"", "", true, std::nullopt, {}}; }

std::string active_profile_name(AppState& state) {
    return state.profiles.read(
        [](const profiles::ProfileStore& store) { return profiles::active_profile(store).name; });
}

// A launch the tray started that couldn't start. A launch that is already under way keeps its
// status: storing the refusal as failed would end its one-launch guard while it still runs.
void launch_refused(AppState& state, shell::Shell& shell, core::Problem problem) {
    show_main_window(shell);
    state.launch.fail_unless_busy(state.events(), std::move(problem));
}

void start_from_tray(AppState& state, shell::Shell& shell, roblox::LaunchTarget target, bool restart) {
    if (auto started = session::start_launch(launch_context(state), &shell, std::move(target), restart);
        !started)
        launch_refused(state, shell, std::move(started.error()));
}

void choose_profile(AppState& state, shell::Shell& shell, std::string_view id) {
    // set is true only when modify's result holds a value. Otherwise nothing is saved or
    // announced, but the menu is still rebuilt below.
    const bool set = state.profiles
                         .modify([&](profiles::ProfileStore& store) {
                             return profiles::set_active_profile(store, id);
                         })
                         .has_value();
    if (set) {
        // A failed save isn't reported here; the choice stays in memory.
        (void)profiles::save_profiles(state.profiles, state.folders.config);
        profiles::emit_profiles_changed(state.events(), state.profiles.snapshot());
        state.neighbours->update_presence();
    }
    rebuild_tray_menu(state, &shell);
}

}  // namespace

std::vector<TrayVisit> tray_visits(AppState& state) {
    // Copied under the history lock and released before any item is made: the main thread takes
    // that lock itself.
    return state.play.history.list.with([](const history::History& history) {
        std::vector<TrayVisit> visits;
        visits.reserve(history.visits.size());
        for (const auto& visit : history.visits)
            visits.push_back(TrayVisit{visit.job_id, visit.place_id, visit.universe_id, visit.name, visit.kind});
        return visits;
    });
}

std::string tray_status_text(bool running, std::string_view profile_name) {
    if (running) return fmt::format("Roblox is running \u00b7 {}", profile_name);
    return fmt::format("Ready \u00b7 {} profile", profile_name);
}

std::string tray_tooltip_text(AppState& state) {
    return "Corvyn\n" + tray_status_text(state.roblox_running.load(), active_profile_name(state));
}

std::vector<TrayVisit> pick_recent_games(std::span<const TrayVisit> visits) {
    std::vector<TrayVisit> picked;
    std::set<uint64_t> games;
    for (const auto& visit : visits) {
        // The cap is checked before each visit, so at most kTrayRecentGames visits are kept.
        if (picked.size() == kTrayRecentGames) break;
        // An unnamed visit is skipped without claiming its game, so an older named visit of that
        // game can still be picked.
        if (!visit.name) continue;
        // Visits are newest first, so the first visit of a game wins. With A and B both in
        // universe 10 and C with only place 7, A and C are picked.
        const uint64_t game = visit.universe_id.value_or(visit.place_id);
        if (!games.insert(game).second) continue;
        picked.push_back(visit);
    }
    return picked;
}

shell::TrayMenuItem build_profiles_submenu(const profiles::ProfileStore& store, std::string text) {
    shell::TrayMenuItem submenu = item("profiles", std::move(text));
    for (const auto& profile : store.profiles)
        submenu.children.push_back(item("profile:" + profile.id, profile.name, true, profile.id == store.active));
    return submenu;
}

std::vector<shell::TrayMenuItem> build_tray_menu(AppState& state, std::span<const TrayVisit> visits) {
    const bool running = state.roblox_running.load();
    // Kept as a local copy so profile_name, a reference into it, stays valid while the menu is
    // built.
    const profiles::ProfileStore store = state.profiles.snapshot();
    const std::string& profile_name = profiles::active_profile(store).name;
    const bool shaders = state.settings->snapshot().shaders.enabled;

    shell::TrayMenuItem recent = item("recent", "Recent games");
    for (const auto& visit : pick_recent_games(visits))
        recent.children.push_back(item("visit:" + visit.job_id, *visit.name));
    // A disabled placeholder keeps the submenu from being empty.
    if (recent.children.empty()) recent.children.push_back(item("recent:none", "Nothing yet", false));

    std::vector<shell::TrayMenuItem> menu;
    menu.push_back(item("status", tray_status_text(running, profile_name), false));
    menu.push_back(separator());
    menu.push_back(item("show", "Open Corvyn"));
    // While Roblox runs, this slot offers a rejoin instead of a plain launch.
    menu.push_back(running ? item("rejoin", "Restart Roblox and rejoin") : item("launch", "Launch Roblox"));
    menu.push_back(std::move(recent));
    menu.push_back(separator());
    menu.push_back(build_profiles_submenu(store, "Profile: " + profile_name));
    menu.push_back(item("shaders", "Shaders", true, shaders));
    menu.push_back(item("settings", "Settings\u2026"));
    menu.push_back(separator());
    menu.push_back(item("quit", "Quit Corvyn"));
    return menu;
}

std::vector<shell::TrayMenuItem> build_tray_menu(AppState& state) {
    const std::vector<TrayVisit> visits = tray_visits(state);
    return build_tray_menu(state, visits);
}

tl::expected<void, std::string> apply_tray_menu(shell::Shell& shell, std::vector<shell::TrayMenuItem> menu) {
    return shell.set_tray_menu(std::move(menu));
}

tl::expected<void, std::string> apply_tray_tooltip(shell::Shell& shell, std::string text) {
    return shell.set_tray_tooltip(std::move(text));
}

void rebuild_tray_menu(AppState& state, shell::Shell* shell) {
    if (!shell || !shell->has_tray()) return;
    // The shell makes the menu's items while it installs them, so its refusal is the failed
    // build: the old menu stays.
    if (auto applied = apply_tray_menu(*shell, build_tray_menu(state)); !applied)
        tray_log.warn("Couldn't rebuild the tray menu: {}", applied.error());
    (void)apply_tray_tooltip(*shell, tray_tooltip_text(state));
}

std::optional<roblox::LaunchTarget> recent_visit_target(std::span<const TrayVisit> visits,
                                                        std::string_view job_id) {
    for (const auto& visit : visits) {
        if (visit.job_id != job_id) continue;
        roblox::ExperienceTarget target;
        target.place_id = visit.place_id;
        // Only a public server's job id is kept as the instance to join; other kinds get the place
        // alone.
        if (visit.kind == session::ServerKind::Public) target.game_instance_id = visit.job_id;
        return roblox::LaunchTarget(std::move(target));
    }
    return std::nullopt;
}

void handle_tray_event(AppState& state, shell::Shell& shell, std::string_view id,
                       std::span<const TrayVisit> visits) {
    if (id == "show") {
        show_main_window(shell);
    } else if (id == "quit") {
        quit_app(state, shell);
    } else if (id == "launch") {
        start_from_tray(state, shell, roblox::AppTarget{}, false);
    } else if (id == "rejoin") {
        // Rejoin goes through restart_roblox rather than start_launch, and a refusal is handled
        // like the other launches.
        if (auto started = session::restart_roblox(launch_context(state), &shell, std::nullopt, true);
            !started)
            launch_refused(state, shell, std::move(started.error()));
    } else if (id == "shaders") {
        if (auto switched = switch_shaders(state, &shell); !switched)
            tray_log.warn("Couldn't switch shaders: {}", core::problem_log_text(switched.error()));
    } else if (id == "settings") {
        // The settings page is reached by showing the window, then sending kNavigateEvent with the
        // JSON string "settings".
        show_main_window(shell);
        (void)shell.emit(kNavigateEvent, "\"settings\"");
    } else if (id.starts_with("visit:")) {
        // substr(6) strips "visit:", and a job id that no visit has does nothing. A visit chosen
        // while Roblox runs asks for a restart.
        if (auto target = recent_visit_target(visits, id.substr(6)))
            start_from_tray(state, shell, std::move(*target), state.roblox_running.load());
    } else if (id.starts_with("profile:")) {
        // substr(8) strips "profile:".
        choose_profile(state, shell, id.substr(8));
    }
}

void handle_tray_event(AppState& state, shell::Shell& shell, std::string_view id) {
    // Visits are read again when the item is chosen, so an item from an older menu whose visit is
    // gone does nothing.
    const std::vector<TrayVisit> visits = tray_visits(state);
    handle_tray_event(state, shell, id, visits);
}

void forward_tray_menu_event(AppState& state, shell::Shell& shell, const std::string& item_id) {
    handle_tray_event(state, shell, item_id);
}

void on_tray_icon_click(shell::Shell& shell) { show_main_window(shell); }

}  // namespace corvyn::app
