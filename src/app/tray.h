#pragma once

// The tray icon's menu, a small remote control: what runs and with which profile, open, launch
// or rejoin, the recent games, the profile, the shaders, the settings page and quit. The menu is
// built whole from the current state and replaced whenever something it shows changes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/profile.h"
#include "roblox/deeplink.h"
#include "session/neighbours.h"
#include "shell/shell.h"

namespace corvyn::app {

struct AppState;

inline constexpr size_t kTrayRecentGames = 6;
inline constexpr std::string_view kNavigateEvent = "app://navigate";

// What the menu reads of one visit of the recent-games history.
struct TrayVisit {
    std::string job_id;
    uint64_t place_id = 0;
    std::optional<uint64_t> universe_id;
    std::optional<std::string> name;
    session::ServerKind kind = session::ServerKind::Public;
};

// The recent-games history's visits, newest first, copied under its lock.
std::vector<TrayVisit> tray_visits(AppState& state);

// "Roblox is running · {name}" or "Ready · {name} profile".
std::string tray_status_text(bool running, std::string_view profile_name);
// "Corvyn", a line break, then the status text.
std::string tray_tooltip_text(AppState& state);

// The newest visit of each game (by universe, else place; both kinds of id in one set) that has
// a name, at most six, newest first.
std::vector<TrayVisit> pick_recent_games(std::span<const TrayVisit> visits);

// The submenu "profiles": one check item per profile, the active one checked.
shell::TrayMenuItem build_profiles_submenu(const profiles::ProfileStore& store, std::string text);
// The whole menu from the current state and the given visits (newest first).
std::vector<shell::TrayMenuItem> build_tray_menu(AppState& state, std::span<const TrayVisit> visits);
std::vector<shell::TrayMenuItem> build_tray_menu(AppState& state);

tl::expected<void, std::string> apply_tray_menu(shell::Shell& shell, std::vector<shell::TrayMenuItem> menu);
tl::expected<void, std::string> apply_tray_tooltip(shell::Shell& shell, std::string text);

// Rebuilds the menu and the tooltip; from any thread. Without a shell or a tray, nothing.
void rebuild_tray_menu(AppState& state, shell::Shell* shell);

// A chosen menu item, on the main thread.
void handle_tray_event(AppState& state, shell::Shell& shell, std::string_view item_id);
void handle_tray_event(AppState& state, shell::Shell& shell, std::string_view item_id,
                       std::span<const TrayVisit> visits);
// What the tray icon hands the menu handler: the event passed on unchanged.
void forward_tray_menu_event(AppState& state, shell::Shell& shell, const std::string& item_id);
// A left click on the icon (the shell reports it when the button comes up).
void on_tray_icon_click(shell::Shell& shell);

// The launch target of the recent game with this job id: its place, and its server when the
// server is public. None when no visit has the id.
std::optional<roblox::LaunchTarget> recent_visit_target(std::span<const TrayVisit> visits,
                                                        std::string_view job_id);

}  // namespace corvyn::app
