#include "shell/gtk/hotkeys.h"

#include "core/logging.h"
#include "shell/accelerator.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <X11/Xlib.h>

namespace corvyn::shell {
namespace {

const core::Logger log{"corvyn::shell::hotkeys"};

}  // namespace

struct Hotkeys::Binding {
    std::string accelerator;
    std::function<void()> handler;
    KeyCode keycode = 0;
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
    if (display && GDK_IS_X11_DISPLAY(display) && binding->keycode &&
        key_is_down(GDK_DISPLAY_XDISPLAY(display), binding->keycode))
        return G_SOURCE_CONTINUE;
    binding->held = false;
    binding->poll_source = 0;
    return G_SOURCE_REMOVE;
}

void on_press(const char*, gpointer data) {
    auto* binding = static_cast<Hotkeys::Binding*>(data);
    // Key repeat reports a held key again and again; one press is one switch.
    if (binding->held) return;
    binding->held = true;
    binding->poll_source = g_timeout_add(40, poll_release, binding);
    try {
        if (binding->handler) binding->handler();
    } catch (const std::exception& e) {
        log.error("The shortcut's handler failed: {}", e.what());
    } catch (...) {
        log.error("The shortcut's handler failed");
    }
}

bool initialised = false;

}  // namespace

bool display_is_x11() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

Hotkeys::Hotkeys() = default;

Hotkeys::~Hotkeys() { clear(); }

tl::expected<void, std::string> Hotkeys::add(const Shortcut& shortcut, std::function<void()> handler) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return tl::unexpected(std::string("global shortcuts need an X11 session"));
    if (!initialised) {
        keybinder_init();
        initialised = true;
    }
    auto accelerator = gtk_accelerator(shortcut);
    if (!accelerator)
        return tl::unexpected("the key " + shortcut.key + " can't be used for a global shortcut");
    guint keyval = 0;
    gtk_accelerator_parse(accelerator->c_str(), &keyval, nullptr);
    auto binding = std::make_unique<Binding>();
    binding->accelerator = *accelerator;
    binding->handler = std::move(handler);
    if (keyval) binding->keycode = XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(display), keyval);
    if (!keybinder_bind(binding->accelerator.c_str(), on_press, binding.get()))
        return tl::unexpected(shortcut_text(shortcut) + " is already taken by another program");
    bindings_.push_back(std::move(binding));
    return {};
}

void Hotkeys::clear() {
    for (auto& binding : bindings_) {
        keybinder_unbind(binding->accelerator.c_str(), on_press);
        if (binding->poll_source) g_source_remove(binding->poll_source);
    }
    bindings_.clear();
}

}  // namespace corvyn::shell
