/*
 * Answers which processes own visible top-level X11 windows, and where those windows lie, by
 * opening a fresh connection for each query. Each public call builds a Session, which holds the
 * shared setup lock and silences X errors for as long as it lives. top_level_windows walks the
 * tree down from the root, keeps the windows whose _NET_WM_PID names a process, and passes the
 * list to the shared matching helpers. When the display can't be opened, the calls fall back to
 * the headless answers or to none.
 */
#include "platform/linux/x11_process_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/environment.h"
#include "platform/linux/linux_processes.h"
#include "platform/linux/x11_errors.h"

namespace corvyn::platform {

namespace {

// One connection per query, opened and closed under the setup lock, its errors dropped.
class Session {
public:
    // lock_ is declared first, so the lock is taken before XOpenDisplay. Members are destroyed in
    // reverse order, so it is released only after the destructor has closed the display. Errors
    // are silenced only when the display opened.
    explicit Session(const std::string& name) : lock_(x11_setup_mutex()) {
        display_ = XOpenDisplay(name.c_str());
        if (display_) quiet_.emplace(display_);
    }
    ~Session() {
        if (!display_) return;
        XSync(display_, False);  // errors of our requests arrive while they are still dropped
        quiet_.reset();
        XCloseDisplay(display_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Display* display() const { return display_; }

private:
    std::unique_lock<std::mutex> lock_;
    Display* display_ = nullptr;
    std::optional<QuietXErrors> quiet_;
};

// Asks for one 32-bit item at offset zero; with format 32, Xlib hands items back as longs, hence
// the cast. The result is empty when the read fails, when the property is absent or of another
// type (count stays 0), or when its format isn't 32. The buffer is freed on every path that
// received one.
std::optional<long> cardinal_property(Display* d, Window w, Atom property, Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(d, w, property, 0, 1, False, type, &actual_type,
                                    &actual_format, &count, &after, &data);
    std::optional<long> value;
    if (status == Success && data && actual_format == 32 && count >= 1)
        value = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return value;
}

struct Atoms {
    Atom pid = None;
    Atom wm_state = None;
};

// Shown, or minimised: a minimised window is unmapped but its WM_STATE says iconic.
bool window_visible(Display* d, Window w, const XWindowAttributes& attributes, const Atoms& atoms) {
    if (attributes.map_state == IsViewable) return true;
    if (atoms.wm_state == None) return false;
    auto state = cardinal_property(d, w, atoms.wm_state, atoms.wm_state);
    return state && *state == IconicState;
}

std::optional<ClientRect> window_rect(Display* d, Window w, const XWindowAttributes& attributes) {
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(d, w, attributes.root, 0, 0, &x, &y, &child)) return std::nullopt;
    return ClientRect{x, y, attributes.width, attributes.height};
}

// Fails only when the attributes can't be read, as when the window was destroyed after the tree
// query. Owned means WM_TRANSIENT_FOR names a real window other than the root. A rectangle that
// can't be found is kept as empty instead of dropping the window.
std::optional<TopLevelWindow> describe(Display* d, Window w, std::uint32_t pid, const Atoms& atoms) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, w, &attributes)) return std::nullopt;  // gone meanwhile
    TopLevelWindow window;
    window.handle = w;
    window.pid = pid;
    window.visible = window_visible(d, w, attributes, atoms);
    Window owner = None;
    window.owned = XGetTransientForHint(d, w, &owner) && owner != None && owner != attributes.root;
    window.client = window_rect(d, w, attributes);
    return window;
}

// Top-level windows carry _NET_WM_PID; under a window manager they sit inside its frames, so
// the walk looks a few levels below the root. Top of the stacking order first.
void collect(Display* d, Window parent, int depth, const Atoms& atoms,
             std::vector<TopLevelWindow>& out) {
    Window root = None, up = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count)) return;
    // XQueryTree lists children bottom to top, so the reversal puts the top of the stacking order
    // first.
    std::vector<Window> order(children, children + count);
    if (children) XFree(children);
    std::reverse(order.begin(), order.end());
    for (Window w : order) {
        auto pid = cardinal_property(d, w, atoms.pid, XA_CARDINAL);
        // A pid in 1..0x7FFFFFFF ends the descent: the window is recorded if it still exists, and
        // its children aren't searched. Any other window is searched one level lower. Starting at
        // depth 1, this reaches at most three levels below the root, for example a window
        // manager's frame and then the client inside it.
        if (pid && *pid > 0 && *pid <= 0x7FFFFFFF) {
            if (auto window = describe(d, w, static_cast<std::uint32_t>(*pid), atoms))
                out.push_back(*window);
        } else if (depth < 3) {
            collect(d, w, depth + 1, atoms, out);
        }
    }
}

std::vector<TopLevelWindow> top_level_windows(Display* d) {
    Atoms atoms;
    // With True, XInternAtom returns None for an atom no client has created, instead of creating
    // it.
    atoms.pid = XInternAtom(d, "_NET_WM_PID", True);
    atoms.wm_state = XInternAtom(d, "WM_STATE", True);
    std::vector<TopLevelWindow> out;
    if (atoms.pid == None) return out;  // no window has ever said whose it is
    collect(d, DefaultRootWindow(d), 1, atoms, out);
    return out;
}

}  // namespace

// Keeps each live pid once, in the order first given.
std::vector<std::uint32_t> HeadlessProcessWindows::pids_with_visible_window(
    std::span<const std::uint32_t> pids) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t pid : pids)
        if (std::find(out.begin(), out.end(), pid) == out.end() && process_alive(pid))
            out.push_back(pid);
    return out;
}

std::optional<WindowChoice> HeadlessProcessWindows::largest_window(std::span<const std::uint32_t>) {
    return std::nullopt;
}

bool HeadlessProcessWindows::is_visible(WindowHandle) { return false; }

std::optional<ClientRect> HeadlessProcessWindows::client_rect(WindowHandle) { return std::nullopt; }

X11ProcessWindows::X11ProcessWindows(std::string display_name)
    : display_name_(std::move(display_name)) {}

std::vector<std::uint32_t> X11ProcessWindows::pids_with_visible_window(
    std::span<const std::uint32_t> pids) {
    // An empty list is answered without opening a connection.
    if (pids.empty()) return {};
    Session session(display_name_);
    if (!session.display()) return headless_.pids_with_visible_window(pids);
    auto windows = top_level_windows(session.display());
    // Qualified so the namespace's helper is called; unqualified, this member would hide it.
    return platform::pids_with_visible_window(windows, pids);
}

std::optional<WindowChoice> X11ProcessWindows::largest_window(std::span<const std::uint32_t> pids) {
    if (pids.empty()) return std::nullopt;
    Session session(display_name_);
    if (!session.display()) return std::nullopt;
    auto windows = top_level_windows(session.display());
    return choose_largest_window(windows, pids);
}

bool X11ProcessWindows::is_visible(WindowHandle window) {
    Session session(display_name_);
    Display* d = session.display();
    // Handle 0 is never a window. Only WM_STATE is looked up, because the visibility test never
    // uses the pid atom.
    if (!d || window == 0) return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, static_cast<Window>(window), &attributes)) return false;
    Atoms atoms;
    atoms.wm_state = XInternAtom(d, "WM_STATE", True);
    return window_visible(d, static_cast<Window>(window), attributes, atoms);
}

std::optional<ClientRect> X11ProcessWindows::client_rect(WindowHandle window) {
    Session session(display_name_);
    Display* d = session.display();
    if (!d || window == 0) return std::nullopt;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, static_cast<Window>(window), &attributes)) return std::nullopt;
    return window_rect(d, static_cast<Window>(window), attributes);
}

std::unique_ptr<ProcessWindows> make_system_process_windows() {
    auto display = read_env("DISPLAY");
    if (display && !display->empty()) return std::make_unique<X11ProcessWindows>(*display);
    return std::make_unique<HeadlessProcessWindows>();
}

}  // namespace corvyn::platform
