#pragma once

// The shell commands ("plugin:module|command") the page of a window may call, and the check made
// on every such call. The program's own commands (names without the prefix) are not governed by
// the table.

#include <tl/expected.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvyn::shell {

inline constexpr std::string_view kShellCommandPrefix = "plugin:";

// Where the calling page comes from: local is a page the program serves itself.
enum class PageContext { Local, Remote };

struct Grant {
    PageContext context = PageContext::Local;
    std::vector<std::string> windows;  // window labels the grant applies to (exact match)
    bool operator==(const Grant&) const = default;
};

// Full command name to its grants, in byte order of the names.
using PermissionTable = std::map<std::string, std::vector<Grant>, std::less<>>;

// The main window's table.
PermissionTable window_permissions();

bool is_shell_command(std::string_view name);

// "Command {name} not allowed by ACL" / "Command {name} not found".
std::string not_allowed_text(std::string_view name);
std::string not_found_text(std::string_view name);

// Lets a shell command through when one of its grants has the caller's context and names the
// caller's window; otherwise the refusal text. Names without the prefix always pass.
tl::expected<void, std::string> check_shell_command(const PermissionTable& table,
                                                    std::string_view name,
                                                    std::string_view window_label,
                                                    PageContext context);

}  // namespace corvyn::shell
