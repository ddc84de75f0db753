/*
 * Wires every command area into one dispatcher by calling each area's registration function in a
 * fixed order.
 */
#include "commands/commands.h"

namespace corvyn::commands {

void register_all_commands(Dispatcher& dispatcher) {
    // Each call binds only its own area's names; for example, register_app_commands sets
    // bootstrap, app_ready and the other start-up and window commands.
    register_app_commands(dispatcher);
    register_roblox_commands(dispatcher);
    register_launch_commands(dispatcher);
    register_shader_commands(dispatcher);
    register_flags_commands(dispatcher);
    register_profile_commands(dispatcher);
    register_fps_cap_commands(dispatcher);
    register_settings_commands(dispatcher);
    register_folder_commands(dispatcher);
    register_discord_commands(dispatcher);
    register_playing_commands(dispatcher);
    register_builds_commands(dispatcher);
    register_servers_commands(dispatcher);
    register_backup_commands(dispatcher);
    register_mods_commands(dispatcher);
    register_appearance_commands(dispatcher);
    register_update_commands(dispatcher);
    register_perf_commands(dispatcher);
}

}  // namespace corvyn::commands
