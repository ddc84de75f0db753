#pragma once

// Global shortcuts through keybinder (X11). A held combination counts as one press: key repeat
// is ignored until the main key has been released.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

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
    std::vector<std::unique_ptr<Binding>> bindings_;
};

}  // namespace corvyn::shell
