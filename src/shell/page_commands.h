#pragma once

// The shell commands the page calls ("plugin:window|minimize", "plugin:dialog|open", ...): the
// permission check, the arguments, and the shell operation behind each. The app's window and
// the test host both answer the page through here, so a page gets the same answers and refusal
// texts from either.

#include <string_view>

#include "shell/permissions.h"
#include "shell/shell.h"

namespace corvyn::shell {

// Runs one shell command for the page of window `caller_label`. A command the table refuses is
// answered "Command {name} not allowed by ACL"; one it grants but the shell doesn't handle
// "Command {name} not found"; a missing or mistyped argument "invalid args `{key}` for command
// `{command}`: {reason}". `call.reply` is called exactly once: at once, or later from the main
// thread for the file dialogs.
void handle_shell_command(Shell& shell, const PermissionTable& table,
                          std::string_view caller_label, PageContext context, CommandCall call);

}  // namespace corvyn::shell
