#include "shell/gtk/hotkeys.h"

#include "core/logging.h"
#include "shell/accelerator.h"

#include <array>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

namespace corvyn::shell {
namespace {

const core::Logger log{"corvyn::shell::hotkeys"};

// Caps Lock and Num Lock don't change a shortcut: the key is grabbed with each of them too.
constexpr std::array<unsigned, 4> kIgnoredLocks = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kModifierMask = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

unsigned modifier_state(const Shortcut& shortcut) {
    unsigned state = 0;
    if (shortcut.ctrl) state |= ControlMask;
    if (shortcut.shift) state |= ShiftMask;
    if (shortcut.alt) state |= Mod1Mask;
    if (shortcut.super) state |= Mod4Mask;
    return state;
}

}  // namespace

// A shortcut is its key code and its modifier state, as the X server reports a press. The key's
// symbol isn't compared: with Shift held it is the shifted one ("S", not "s"), which never
// matches the symbol the shortcut was named by.
struct Hotkeys::Binding {
    KeyCode keycode = 0;
    unsigned modifiers = 0;
    std::function<void()> handler;
    bool held = false;
    guint poll_source = 0;
};

namespace {

bool key_is_down(Display* display, KeyCode keycode) {
    char keys[32];
    XQueryKeymap(display, keys);
    return (keys[keycode / 8] >> (keycode % 8)) & 1;
}

gboolean poll_release(gpointer data) {
    auto* binding = static_cast<Hotkeys::Binding*>(data);
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display) && key_is_down(GDK_DISPLAY_XDISPLAY(display), binding->keycode))
        return G_SOURCE_CONTINUE;
    binding->held = false;
    binding->poll_source = 0;
    return G_SOURCE_REMOVE;
}

void run_handler(const std::function<void()>& handler) {
    try {
        if (handler) handler();
    } catch (const std::exception& e) {
        log.error("The shortcut's handler failed: {}", e.what());
    } catch (...) {
        log.error("The shortcut's handler failed");
    }
}

void grab(Display* display, Window root, const Hotkeys::Binding& binding) {
    for (unsigned locks : kIgnoredLocks)
        XGrabKey(display, binding.keycode, binding.modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
}

void ungrab(Display* display, Window root, const Hotkeys::Binding& binding) {
    for (unsigned locks : kIgnoredLocks) XUngrabKey(display, binding.keycode, binding.modifiers | locks, root);
}

}  // namespace

bool display_is_x11() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

Hotkeys::Hotkeys() = default;

Hotkeys::~Hotkeys() {
    clear();
    if (filtering_) gdk_window_remove_filter(gdk_get_default_root_window(), &Hotkeys::filter, this);
}

GdkFilterReturn Hotkeys::filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<Hotkeys*>(data);
    const XEvent* event = static_cast<const XEvent*>(native);
    if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    for (auto& binding : self->bindings_) {
        if (binding->keycode != key.keycode || (key.state & kModifierMask) != binding->modifiers) continue;
        // Key repeat reports a held key again and again; one press is one switch.
        if (binding->held) return GDK_FILTER_REMOVE;
        binding->held = true;
        binding->poll_source = g_timeout_add(40, poll_release, binding.get());
        // The handler may change the shortcuts, and with them this binding: it runs on a copy.
        std::function<void()> handler = binding->handler;
        run_handler(handler);
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

tl::expected<void, std::string> Hotkeys::add(const Shortcut& shortcut, std::function<void()> handler) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return tl::unexpected(std::string("global shortcuts need an X11 session"));
    auto accelerator = gtk_accelerator(shortcut);
    guint keyval = 0;
    if (accelerator) gtk_accelerator_parse(accelerator->c_str(), &keyval, nullptr);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const KeyCode keycode = keyval ? XKeysymToKeycode(x, keyval) : 0;
    if (!keycode) return tl::unexpected("the key " + shortcut.key + " can't be used for a global shortcut");

    auto binding = std::make_unique<Binding>();
    binding->keycode = keycode;
    binding->modifiers = modifier_state(shortcut);
    binding->handler = std::move(handler);
    for (const auto& other : bindings_)
        if (other->keycode == binding->keycode && other->modifiers == binding->modifiers)
            return tl::unexpected(shortcut_text(shortcut) + " is set up already");

    // Another client's grab of the same combination is refused by the server with BadAccess,
    // which arrives asynchronously: the trap waits for it.
    const Window root = DefaultRootWindow(x);
    gdk_x11_display_error_trap_push(display);
    grab(x, root, *binding);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        gdk_x11_display_error_trap_push(display);
        ungrab(x, root, *binding);
        gdk_x11_display_error_trap_pop_ignored(display);
        return tl::unexpected(shortcut_text(shortcut) + " is already taken by another program");
    }
    if (!filtering_) {
        gdk_window_add_filter(gdk_get_default_root_window(), &Hotkeys::filter, this);
        filtering_ = true;
    }
    bindings_.push_back(std::move(binding));
    return {};
}

void Hotkeys::clear() {
    GdkDisplay* display = gdk_display_get_default();
    const bool x11 = display && GDK_IS_X11_DISPLAY(display);
    if (x11) gdk_x11_display_error_trap_push(display);
    for (auto& binding : bindings_) {
        if (x11) ungrab(GDK_DISPLAY_XDISPLAY(display), DefaultRootWindow(GDK_DISPLAY_XDISPLAY(display)), *binding);
        if (binding->poll_source) g_source_remove(binding->poll_source);
    }
    if (x11) gdk_x11_display_error_trap_pop_ignored(display);
    bindings_.clear();
}

}  // namespace corvyn::shell
