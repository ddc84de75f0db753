#pragma once

#include "commands/dispatcher.h"

namespace corvyn::config {
struct Settings;
}

namespace corvyn::commands {

// The whole settings record as a reply.
Reply settings_reply(const config::Settings& settings);

// Installs the body of every built command; the others answer "unavailable".
void register_all_commands(Dispatcher& dispatcher);

// One registration per command area.
void register_app_commands(Dispatcher& dispatcher);
void register_roblox_commands(Dispatcher& dispatcher);
void register_launch_commands(Dispatcher& dispatcher);
void register_shader_commands(Dispatcher& dispatcher);
void register_flags_commands(Dispatcher& dispatcher);
void register_profile_commands(Dispatcher& dispatcher);
void register_fps_cap_commands(Dispatcher& dispatcher);
void register_settings_commands(Dispatcher& dispatcher);
void register_folder_commands(Dispatcher& dispatcher);
void register_discord_commands(Dispatcher& dispatcher);
void register_playing_commands(Dispatcher& dispatcher);
void register_builds_commands(Dispatcher& dispatcher);
void register_servers_commands(Dispatcher& dispatcher);
void register_backup_commands(Dispatcher& dispatcher);
void register_mods_commands(Dispatcher& dispatcher);
void register_appearance_commands(Dispatcher& dispatcher);
void register_update_commands(Dispatcher& dispatcher);
void register_perf_commands(Dispatcher& dispatcher);

}  // namespace corvyn::commands
