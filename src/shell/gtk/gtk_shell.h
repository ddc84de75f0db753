#pragma once

// The desktop shell on GTK 3 and WebKitGTK 4.1: the event loop on the main thread, the one
// window with its web view serving the page from the asset table, the tray (AppIndicator), the
// global shortcut (our own X11 key grab), file dialogs, the opener, start at sign-in, window
// state and the single-instance guard.

#include "shell/app_config.h"
#include "shell/shell.h"

namespace corvyn::shell {

// Runs the program's shell until it exits; returns the exit code. When another copy already
// runs (and options.single_instance is on), hands it this copy's arguments and working folder
// and returns 0 at once. `argc`/`argv` are the process's arguments (GTK reads its own options).
int run_gtk_shell(const AppConfig& config, const ShellOptions& options, ShellHooks hooks,
                  int argc, char** argv);

}  // namespace corvyn::shell
