/*
 * The fixed table of commands the page may call: each entry gives a name, how the command runs
 * (Inline, Async or Blocking) and its named arguments with their kinds. The table is built once as
 * a function-local static and returned by reference, so the pointers find_command hands out stay
 * valid for the rest of the program. Lookups scan the table in order and compare names exactly. No
 * entry here sets a record check, so every ArgSpec's check is null in this table.
 */
#include "commands/command_list.h"

namespace corvyn::commands {

namespace {

using K = ArgKind;
using M = Mode;

const std::vector<CommandSpec>& list_of_commands() {
    // Entries are {name, mode, args}, and each argument is {key, kind} with check left at its
    // default. Async: roblox_latest, builds_list, flags_published, servers_scan, updates_check and
    // updates_install. Blocking: the mods_set_* commands, mods_use_launcher_font, mods_clear and
    // appearance_set_background. All others are Inline. Bodies read arguments by key; for example,
    // roblox_restart takes "input" as OptionalText and "rejoin" as Flag.
    static const std::vector<CommandSpec> list = {
        // start-up, settings and notices
        {"bootstrap", M::Inline, {}},
        {"first_run_finish", M::Inline, {{"choices", K::Record}}},
        {"notices_take", M::Inline, {}},
        {"settings_update", M::Inline, {{"patch", K::JsonValue}}},
        {"games_profile_set", M::Inline, {{"key", K::Text}, {"profile", K::OptionalText}}},
        // Roblox, launching, now playing and history
        {"roblox_detect", M::Inline, {}},
        {"roblox_latest", M::Async, {{"refresh", K::Flag}}},
        {"roblox_launch", M::Inline, {{"input", K::OptionalText}}},
        {"roblox_restart", M::Inline, {{"input", K::OptionalText}, {"rejoin", K::Flag}}},
        {"roblox_dismiss_launch", M::Inline, {}},
        {"roblox_parse_target", M::Inline, {{"input", K::Text}}},
        {"playing_get", M::Inline, {}},
        {"playing_dismiss_end", M::Inline, {}},
        {"history_get", M::Inline, {}},
        {"history_pin", M::Inline, {{"jobId", K::Text}, {"pinned", K::Flag}}},
        {"history_remove", M::Inline, {{"jobId", K::Text}}},
        {"history_clear", M::Inline, {}},
        // builds and Fast Flags
        {"builds_list", M::Async, {{"refresh", K::Flag}}},
        {"builds_status", M::Inline, {}},
        {"builds_issue", M::Inline, {}},
        {"builds_install", M::Inline, {{"hash", K::Text}, {"version", K::Text}}},
        {"builds_cancel", M::Inline, {}},
        {"builds_dismiss", M::Inline, {}},
        {"builds_use_latest", M::Inline, {}},
        {"flags_validate", M::Inline, {{"flags", K::Record}}},
        {"flags_published", M::Async, {{"refresh", K::Flag}}},
        {"flags_installed", M::Inline, {}},
        {"flags_remove_applied", M::Inline, {{"force", K::Flag}}},
        // profiles and the frame-rate cap
        {"profiles_get", M::Inline, {}},
        {"profiles_set_active", M::Inline, {{"id", K::Text}}},
        {"profiles_set_default", M::Inline, {{"id", K::Text}}},
        {"profiles_create", M::Inline, {{"name", K::Text}, {"from", K::OptionalText}}},
        {"profiles_duplicate", M::Inline, {{"id", K::Text}}},
        {"profiles_update", M::Inline, {{"id", K::Text}, {"patch", K::Record}}},
        {"profiles_delete", M::Inline, {{"id", K::Text}}},
        {"profiles_reset", M::Inline, {{"id", K::Text}}},
        {"profiles_export", M::Inline, {{"id", K::Text}, {"path", K::Path}}},
        {"profiles_import", M::Inline, {{"path", K::Path}}},
        {"fps_cap_status", M::Inline, {}},
        {"fps_cap_restore", M::Inline, {}},
        // performance, system, backups and recovery
        {"perf_watch", M::Inline, {{"source", K::Text}, {"active", K::Flag}}},
        {"system_info", M::Inline, {}},
        {"backups_list", M::Inline, {}},
        {"backups_create", M::Inline, {}},
        {"backups_restore", M::Inline, {{"id", K::Text}}},
        {"backups_delete", M::Inline, {{"id", K::Text}}},
        {"backups_export", M::Inline, {{"id", K::Text}, {"path", K::Path}}},
        {"backups_import", M::Inline, {{"path", K::Path}}},
        {"recovery_reset_settings", M::Inline, {}},
        // folders, links, diagnostics, logs and Discord
        {"open_folder", M::Inline, {{"kind", K::Text}}},
        {"open_url", M::Inline, {{"url", K::Text}}},
        {"diagnostics_text", M::Inline, {}},
        {"logs_tail", M::Inline, {{"limit", K::Count}}},
        {"discord_status", M::Inline, {}},
        // customisation and appearance
        {"mods_get", M::Inline, {}},
        {"mods_set_cursor", M::Blocking,
         {{"preset", K::OptionalText}, {"path", K::OptionalPath}, {"scale", K::OptionalSmall},
          {"color", K::OptionalText}, {"reuse", K::OptionalFlag}, {"shiftLock", K::OptionalFlag}}},
        {"mods_set_wheel", M::Blocking,
         {{"preset", K::OptionalText}, {"path", K::OptionalPath}, {"accent", K::OptionalText},
          {"dim", K::OptionalSmall}, {"dividers", K::OptionalFlag}, {"reuse", K::OptionalFlag}}},
        {"mods_set_font", M::Blocking, {{"path", K::Path}}},
        {"mods_set_sound", M::Blocking, {{"path", K::Path}}},
        {"mods_set_sky", M::Blocking,
         {{"preset", K::OptionalText}, {"panorama", K::OptionalPath}, {"faces", K::OptionalPathList}}},
        {"mods_use_launcher_font", M::Blocking, {{"launcher", K::Text}}},
        {"mods_set_custom", M::Blocking, {{"enabled", K::Flag}}},
        {"mods_clear", M::Blocking, {{"kind", K::Text}}},
        {"mods_open_custom_folder", M::Inline, {}},
        {"mods_reveal", M::Inline, {{"kind", K::Text}}},
        {"appearance_set_background", M::Blocking, {{"path", K::Path}}},
        {"appearance_clear_background", M::Inline, {}},
        {"appearance_background_data", M::Inline, {}},
        // shaders, shortcut and servers
        {"shaders_info", M::Inline, {}},
        {"shaders_preset", M::Inline, {{"id", K::Text}}},
        {"shortcut_check", M::Inline, {{"shortcut", K::Text}}},
        {"servers_regions", M::Inline, {}},
        {"servers_scan", M::Async, {{"input", K::OptionalText}, {"refresh", K::Flag}}},
        // updates and the window
        {"updates_check", M::Async, {}},
        {"updates_install", M::Async, {}},
        {"app_hide", M::Inline, {}},
        {"app_quit", M::Inline, {}},
        {"app_ready", M::Inline, {}},
    };
    // Returned by reference: callers see the one shared vector and never a copy.
    return list;
}

}  // namespace

const std::vector<CommandSpec>& command_list() { return list_of_commands(); }

// The single-argument overload searches the global table.
const CommandSpec* find_command(std::string_view name) { return find_command(command_list(), name); }

const CommandSpec* find_command(const std::vector<CommandSpec>& commands, std::string_view name) {
    // Linear scan in table order; the first entry with an equal name wins, and std::string_view
    // equality is exact and case-sensitive.
    for (const auto& spec : commands)
        if (spec.name == name) return &spec;
    // An unknown name gives null, which callers must check before using the entry.
    return nullptr;
}

}  // namespace corvyn::commands
