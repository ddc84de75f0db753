/*
 * Keeps its own picture of the X server's top-level windows and the game window, so that a test
 * can check where a shader overlay appears. The constructor grabs the server, asks for events and
 * reads the starting state in one step. After that, read_events drains the queue into handle,
 * which updates windows_, overlays_ and the game's state flags. Each map or move of an overlay
 * goes through check_overlay, which compares it with game() and game_shown() at that moment and
 * records any mismatch in faults_. own() must be called before the creation event of a test window
 * is read, or that window is taken for an overlay.
 */
#include "support/overlay_watcher.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fmt/format.h>
#include <poll.h>

#include <algorithm>

#include "platform/linux/x11_errors.h"

namespace corvyn::testing {

namespace {

// Compared against the class part of WM_CLASS only, not the instance name.
constexpr const char* kOverlayClass = "CorvynShaderOverlay";

// Returns false when the window has no class hint, for example when it has already gone. Both
// strings are freed on every path that got them.
bool is_overlay_class(Display* d, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return false;
    const bool overlay = hint.res_class && std::string(hint.res_class) == kOverlayClass;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return overlay;
}

// Reads up to 64 32-bit items, which Xlib hands back as an array of long. With wanted_value set,
// only the first item counts: WM_STATE's first item equal to IconicState means the game is
// minimised. Without it, any item equal to the atom `wanted` counts, as with _NET_WM_STATE_HIDDEN
// in the list.
bool has_atom(Display* d, Window w, Atom property, Atom type, Atom wanted, long wanted_value = -1) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, w, property, 0, 64, False, type, &actual, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const long* values = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            found |= wanted_value >= 0 ? (i == 0 && values[i] == wanted_value) : static_cast<Atom>(values[i]) == wanted;
    }
    if (data) XFree(data);
    return found;
}

}  // namespace

// Example: x 10, y 20, 800 by 600 gives "(10, 20) 800x600".
std::string describe(const WatchedGeometry& g) {
    return fmt::format("({}, {}) {}x{}", g.x, g.y, g.width, g.height);
}

// If the display can't be opened, d_ stays null and the only result is a fault. The queries then
// see empty maps and return nullopt or false, and reading events does nothing.
OverlayWatcher::OverlayWatcher(const std::string& display, Window game) : game_(game) {
    d_ = XOpenDisplay(display.c_str());
    if (!d_) {
        faults_.push_back("the watcher can't open the display " + display);
        return;
    }
    // Windows vanish while we read them; that is no fault of the test's.
    quiet_ = std::make_unique<platform::QuietXErrors>(d_);
    root_ = DefaultRootWindow(d_);
    wm_state_ = XInternAtom(d_, "WM_STATE", False);
    net_wm_state_ = XInternAtom(d_, "_NET_WM_STATE", False);
    hidden_ = XInternAtom(d_, "_NET_WM_STATE_HIDDEN", False);
    // The server is held while the events are asked for and the state is read, so every event
    // read later is a change after that state.
    XGrabServer(d_);
    XSelectInput(d_, root_, SubstructureNotifyMask);
    XSelectInput(d_, game_, StructureNotifyMask | PropertyChangeMask);
    // Records the position relative to `parent`, the border and whether the window is mapped at
    // all. A window that can't be read is skipped.
    const auto note = [&](Window w, Window parent) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d_, w, &a)) return;
        windows_[w] = Tracked{{a.x, a.y, a.width, a.height}, a.border_width, a.map_state != IsUnmapped, parent};
    };
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only the root's direct children are recorded. Of those present at the start, only windows of
    // the overlay class count as overlays, while windows made later count whatever their class.
    if (XQueryTree(d_, root_, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            note(children[i], root_);
            if (children[i] != game_ && is_overlay_class(d_, children[i])) overlays_.push_back(children[i]);
        }
        if (children) XFree(children);
    }
    children = nullptr;
    // The game's own children aren't needed; the query is made only to learn its parent, which may
    // be a frame.
    if (XQueryTree(d_, game_, &root, &parent, &children, &count)) {
        if (children) XFree(children);
        note(game_, parent);
    }
    game_iconic_ = has_atom(d_, game_, wm_state_, wm_state_, None, IconicState);
    game_hidden_ = has_atom(d_, game_, net_wm_state_, XA_ATOM, hidden_);
    // The sync makes sure the ungrab has reached the server before any overlay already present is
    // checked.
    XUngrabServer(d_);
    XSync(d_, False);
    // An overlay that was already mapped at the start is held to the same placement rule as one
    // that appears later.
    for (Window w : overlays_) check_overlay(w, "found");
}

// Syncing first lets replies and errors for requests still outstanding arrive while quiet_ is
// still in place.
OverlayWatcher::~OverlayWatcher() {
    if (!d_) return;
    XSync(d_, False);
    quiet_.reset();
    XCloseDisplay(d_);
}

void OverlayWatcher::own(Window w) { own_.push_back(w); }

const OverlayWatcher::Tracked* OverlayWatcher::tracked(Window w) const {
    auto it = windows_.find(w);
    return it == windows_.end() ? nullptr : &it->second;
}

// Screen position is the game's position in its parent plus its border, plus the frame's position
// and border when it has been reparented. Example: a frame at (100, 50) with border 2 and the game
// at (0, 20) with border 0 gives (102, 72). Only one level of frame is followed, and a parent that
// isn't tracked gives nullopt.
std::optional<WatchedGeometry> OverlayWatcher::game() const {
    const Tracked* game = tracked(game_);
    if (!game) return std::nullopt;
    WatchedGeometry g = game->geometry;
    g.x += game->border;
    g.y += game->border;
    if (game->parent != root_) {
        const Tracked* frame = tracked(game->parent);
        if (!frame) return std::nullopt;
        g.x += frame->geometry.x + frame->border;
        g.y += frame->geometry.y + frame->border;
    }
    return g;
}

bool OverlayWatcher::game_shown() const {
    const Tracked* game = tracked(game_);
    if (!game || !game->mapped || game_iconic_ || game_hidden_) return false;
    if (game->parent == root_) return true;
    const Tracked* frame = tracked(game->parent);
    return frame && frame->mapped;
}

// The newest overlay is taken, because overlays_ is kept oldest first.
std::optional<Window> OverlayWatcher::overlay() const {
    if (overlays_.empty()) return std::nullopt;
    return overlays_.back();
}

bool OverlayWatcher::overlay_mapped() const {
    const auto w = overlay();
    const Tracked* t = w ? tracked(*w) : nullptr;
    return t && t->mapped;
}

// The overlay's inner origin, past its border, must equal the game's screen geometry exactly.
bool OverlayWatcher::overlay_over_game() const {
    const auto w = overlay();
    const Tracked* t = w ? tracked(*w) : nullptr;
    if (!t || !t->mapped) return false;
    WatchedGeometry g = t->geometry;
    g.x += t->border;
    g.y += t->border;
    return game_shown() && game() == g;
}

void OverlayWatcher::check_overlay(Window w, const char* what) {
    const Tracked* t = tracked(w);
    if (!t || !t->mapped) return;
    WatchedGeometry g = t->geometry;
    g.x += t->border;
    g.y += t->border;
    const auto game_at = game();
    if (!game_at) {
        faults_.push_back(fmt::format("overlay {:#x} {} at {} with no game window", w, what, describe(g)));
    } else if (g != *game_at) {
        faults_.push_back(fmt::format("overlay {:#x} {} at {} while the game is at {}", w, what, describe(g),
                                      describe(*game_at)));
    }
    // Only a new map is checked against visibility. A move while the game is hidden is checked
    // only for placement.
    if (std::string_view(what) == "mapped" && !game_shown())
        faults_.push_back(fmt::format("overlay {:#x} mapped while the game can't be seen", w));
}

// A game that is a direct child of the root reports each structure event twice: once to the root,
// with event equal to root, and once to itself. The checks against c.event, m.event and the rest
// keep only the game's own copy, which is also the only copy once the game sits inside a frame.
void OverlayWatcher::handle(const XEvent& e) {
    const auto is_overlay = [&](Window w) { return std::find(overlays_.begin(), overlays_.end(), w) != overlays_.end(); };
    switch (e.type) {
    case CreateNotify: {
        const auto& c = e.xcreatewindow;
        // Windows made inside frames or other windows are ignored, so only top-level windows can
        // become overlays.
        if (c.parent != root_) break;
        windows_[c.window] = Tracked{{c.x, c.y, c.width, c.height}, c.border_width, false, root_};
        // Every other new root child that the test hasn't named counts as an overlay, so
        // overlays_made_ counts them whatever their class.
        if (c.window != game_ && std::find(own_.begin(), own_.end(), c.window) == own_.end()) {
            overlays_.push_back(c.window);
            ++overlays_made_;
        }
        break;
    }
    case ConfigureNotify: {
        const auto& c = e.xconfigure;
        if (c.window == game_ && c.event != game_) break;  // the root's copy of the game's own
        auto it = windows_.find(c.window);
        if (it == windows_.end()) break;
        const WatchedGeometry before = it->second.geometry;
        const int border_before = it->second.border;
        it->second.geometry = {c.x, c.y, c.width, c.height};
        it->second.border = c.border_width;
        // A restack alone is no new placement: only a move or a new size is checked.
        if (is_overlay(c.window) && (before != it->second.geometry || border_before != c.border_width))
            check_overlay(c.window, "moved");
        break;
    }
    case MapNotify: {
        const auto& m = e.xmap;
        // Mapping a tracked window that is not an overlay, such as the game or its frame, only
        // updates its flag.
        if (m.window == game_ && m.event != game_) break;
        auto it = windows_.find(m.window);
        if (it == windows_.end()) break;
        it->second.mapped = true;
        if (is_overlay(m.window)) {
            ++overlay_maps_;
            check_overlay(m.window, "mapped");
        }
        break;
    }
    case UnmapNotify: {
        const auto& u = e.xunmap;
        if (u.window == game_ && u.event != game_) break;
        // Unmapping is never a fault, so it is only recorded.
        if (auto it = windows_.find(u.window); it != windows_.end()) it->second.mapped = false;
        break;
    }
    case ReparentNotify: {
        const auto& r = e.xreparent;
        if (r.window == game_ && r.event != game_) break;
        if (r.window != game_) {
            // A window of the root's moved elsewhere: it is no child of the root any more.
            if (r.parent != root_) windows_.erase(r.window);
            break;
        }
        // The game keeps its size. Its x and y become relative to the new parent, which game()
        // then adds.
        auto& game = windows_[game_];
        game.parent = r.parent;
        game.geometry.x = r.x;
        game.geometry.y = r.y;
        break;
    }
    case DestroyNotify: {
        const auto& x = e.xdestroywindow;
        if (x.window == game_ && x.event != game_) break;
        // overlays_made_ is not reduced, so it counts every overlay ever made.
        windows_.erase(x.window);
        overlays_.erase(std::remove(overlays_.begin(), overlays_.end(), x.window), overlays_.end());
        break;
    }
    case PropertyNotify: {
        const auto& p = e.xproperty;
        if (p.window != game_) break;
        if (p.atom == wm_state_) game_iconic_ = has_atom(d_, game_, wm_state_, wm_state_, None, IconicState);
        if (p.atom == net_wm_state_) game_hidden_ = has_atom(d_, game_, net_wm_state_, XA_ATOM, hidden_);
        break;
    }
    default:
        break;
    }
}

// XSync makes the server answer everything sent so far, so the loop drains every event up to this
// moment, not just those that had already arrived.
void OverlayWatcher::read_events() {
    if (!d_) return;
    XSync(d_, False);
    while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        handle(e);
    }
}

// Waits at most 50 ms, and not at all once the deadline has passed, so read_until checks the clock
// often. It returns early when the connection has data to read.
void OverlayWatcher::wait_for_event(std::chrono::steady_clock::time_point deadline) {
    if (!d_) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{ConnectionNumber(d_), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::clamp<long>(left.count(), 0, 50)));
}

}  // namespace corvyn::testing
