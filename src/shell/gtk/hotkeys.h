#pragma once

// Global shortcuts on X11: a passive grab of the key code with its modifiers on the root window,
// and a filter that matches presses by key code and modifier state. A held combination counts as
// one press: key repeat is ignored until the main key has been released.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include <gdk/gdk.h>

#include "shell/shell.h"

namespace corvyn::shell {

// Whether GTK runs on an X11 display (where other processes' windows can be found, too).
bool display_is_x11();

class Hotkeys {
public:
    Hotkeys();
    ~Hotkeys();
    Hotkeys(const Hotkeys&) = delete;
    Hotkeys& operator=(const Hotkeys&) = delete;

    // On the main thread only.
    tl::expected<void, std::string> add(const Shortcut& shortcut, std::function<void()> handler);
    void clear();

    struct Binding;

private:
    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent* event, gpointer data);

    std::vector<std::unique_ptr<Binding>> bindings_;
    bool filtering_ = false;
};

}  // namespace corvyn::shell
