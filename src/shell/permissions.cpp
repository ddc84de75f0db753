/*
 * Builds the main window's permission table and checks shell calls against a table. Each entry in
 * the static module list becomes a full name "plugin:" + module + "|" + command, mapped to one
 * grant for local pages of the window "main". check_shell_command then accepts a call only when a
 * grant matches both the caller's context and its window label. It also provides the two refusal
 * texts.
 */
#include "shell/permissions.h"


namespace corvyn::shell {
namespace {

// The views point at string literals, which live for the whole program.
struct ModuleGrants {
    std::string_view module;
    std::vector<std::string_view> commands;
};

// What the main window's page may call. Everything else (destroy, set_size, set_position, the
// opener, start at sign-in, the global shortcut, window state, process exit, ...) is used by the
// core natively and never by the page.
const std::vector<ModuleGrants>& granted_commands() {
    // Built once on first use and shared by every table window_permissions makes.
    static const std::vector<ModuleGrants> modules = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version"}},
        {"dialog", {"message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
          "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
          "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
          "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"process", {"restart"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "webview_position",
          "webview_size"}},
        {"window",
         {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
          "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
          "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
          "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
          "is_resizable", "is_visible", "minimize", "monitor_from_point", "outer_position",
          "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_effects",
          "set_focus", "set_theme", "show", "start_dragging", "theme", "title",
          "toggle_maximize"}},
    };
    return modules;
}

}  // namespace

// table[] creates each entry on first use. For example, module "window" with command "minimize"
// becomes "plugin:window|minimize", holding one Local grant for "main".
PermissionTable window_permissions() {
    const Grant main_window{PageContext::Local, {"main"}};
    PermissionTable table;
    for (const auto& module : granted_commands())
        for (auto command : module.commands)
            table[std::string(kShellCommandPrefix) + std::string(module.module) + "|" +
                  std::string(command)]
                .push_back(main_window);
    // is_maximized is granted both by the window module's default set and on its own.
    table["plugin:window|is_maximized"].push_back(main_window);
    return table;
}

// A plain prefix test on "plugin:"; no module or command part is checked here.
bool is_shell_command(std::string_view name) { return name.starts_with(kShellCommandPrefix); }

std::string not_allowed_text(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

// Unprefixed names pass at once. A prefixed name that is missing from the table, or whose grants
// all differ in context or window label, gets the ACL text. With window_permissions, a Remote page
// calling "plugin:window|minimize" from "main" is refused, because every grant there is Local.
tl::expected<void, std::string> check_shell_command(const PermissionTable& table,
                                                    std::string_view name,
                                                    std::string_view window_label,
                                                    PageContext context) {
    if (!is_shell_command(name)) return {};
    auto found = table.find(name);
    if (found != table.end()) {
        for (const auto& grant : found->second) {
            if (grant.context != context) continue;
            for (const auto& window : grant.windows)
                if (window == window_label) return {};
        }
    }
    return tl::unexpected(not_allowed_text(name));
}

}  // namespace corvyn::shell
