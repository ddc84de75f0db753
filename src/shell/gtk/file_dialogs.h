#pragma once

// The page's file pickers: the desktop's own open and save dialogs (through the portal where
// there is one), modal to the window.

#include <gtk/gtk.h>

#include <functional>

#include "shell/shell.h"

namespace corvyn::shell {

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(DialogChoice)> done);
void show_save_dialog(GtkWindow* parent, const SaveDialogOptions& options,
                      std::function<void(DialogChoice)> done);

}  // namespace corvyn::shell
