#pragma once

// A shortcut as text: for the log and the records ("Ctrl+Shift+KeyS"), and in the form GTK's
// key binding takes ("<Control><Shift>s").

#include <optional>
#include <string>

#include "shell/shell.h"

namespace corvyn::shell {

std::string shortcut_text(const Shortcut& shortcut);
// Nothing when the key has no X key name.
std::optional<std::string> gtk_accelerator(const Shortcut& shortcut);

}  // namespace corvyn::shell
