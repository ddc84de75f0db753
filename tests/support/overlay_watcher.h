#pragma once

// Watches a shader overlay on an X server from a connection of its own, in the server's order of
// events: every window made on the root after the watcher (other than those the test names as
// its own) is taken for an overlay. It notes a fault whenever an overlay is mapped, or moved
// while mapped, anywhere but exactly over the game's window as it stands at that moment, or is
// mapped while the game can't be seen (unmapped, minimised, hidden). The game may be a child of
// a frame the test makes, as a reparenting window manager would.

#include <X11/Xlib.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvyn::platform {
class QuietXErrors;
}

namespace corvyn::testing {

struct WatchedGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WatchedGeometry&) const = default;
};

std::string describe(const WatchedGeometry& g);

class OverlayWatcher {
public:
    OverlayWatcher(const std::string& display, Window game);
    ~OverlayWatcher();
    OverlayWatcher(const OverlayWatcher&) = delete;
    OverlayWatcher& operator=(const OverlayWatcher&) = delete;

    // A window of the test's own, not an overlay. Name it before the events of its creation are
    // read (before the next call that reads events).
    void own(Window w);

    // Reads every event the server has sent so far.
    void read_events();
    // Reads events until `done` holds after one of them, or until `guard` has passed (a hang
    // guard only); whether it held.
    template <typename Done>
    bool read_until(Done done, std::chrono::milliseconds guard = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + guard;
        for (;;) {
            read_events();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            wait_for_event(deadline);
        }
    }

    // The game's geometry on the screen, and whether it can be seen.
    std::optional<WatchedGeometry> game() const;
    bool game_shown() const;
    // The overlay that exists now, if any, and whether it is mapped at the game's geometry.
    std::optional<Window> overlay() const;
    bool overlay_mapped() const;
    bool overlay_over_game() const;
    // Overlays made, and maps of an overlay, seen so far.
    int overlays_made() const { return overlays_made_; }
    int overlay_maps() const { return overlay_maps_; }

    // Everything that broke the rule, in the order seen.
    const std::vector<std::string>& faults() const { return faults_; }

private:
    struct Tracked {
        WatchedGeometry geometry;
        int border = 0;
        bool mapped = false;
        Window parent = None;
    };
    void handle(const XEvent& e);
    void check_overlay(Window w, const char* what);
    void wait_for_event(std::chrono::steady_clock::time_point deadline);
    const Tracked* tracked(Window w) const;

    Display* d_ = nullptr;
    std::unique_ptr<platform::QuietXErrors> quiet_;
    Window root_ = None;
    Window game_ = None;
    Atom wm_state_ = None, net_wm_state_ = None, hidden_ = None;
    bool game_iconic_ = false;
    bool game_hidden_ = false;
    std::map<Window, Tracked> windows_;  // the root's children and the game
    std::vector<Window> own_;
    std::vector<Window> overlays_;  // existing, oldest first
    int overlays_made_ = 0;
    int overlay_maps_ = 0;
    std::vector<std::string> faults_;
};

}  // namespace corvyn::testing
