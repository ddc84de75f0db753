/*
 * Runs the shader overlay on an X display. The pipeline opens a connection and creates an
 * override-redirect overlay window with an empty input shape, then gives the frame loop two
 * adapters: X11GameView reads the game window's geometry and visibility, and X11OverlaySurface
 * moves, restacks, maps and unmaps the overlay. X11Capture runs on its own thread and connection,
 * counts each DAMAGE report as a frame, copies the game window's pixels and renders them through
 * GlLookRenderer onto the overlay. The two threads share a PlacementCell, written by the loop and
 * read by the capture thread, plus the capture's atomic counters and fatal error. The capture must
 * answer its set-up before the loop runs, and must be stopped before the overlay is destroyed.
 */
#include "shade/linux/x11_shader_overlay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/logging.h"
#include "platform/linux/fd.h"
#include "platform/linux/gl_look_renderer.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_process_windows.h"
#include "platform/linux/x11_window_copy.h"
#include "platform/thread_name.h"
#include "shade/shader_constants.h"
#include "shade/system_overlay.h"

namespace corvyn::shade {

namespace {

using namespace platform;

const core::Logger log{"corvyn::shade::imp"};

// A connection of our own, opened and closed under the setup lock, its errors kept quiet (a
// window that vanishes while we look at it is routine).
class Connection {
public:
    // The display is opened while holding x11_setup_mutex, so this never overlaps other code that
    // holds it; QuietXErrors is installed only when the display opened.
    explicit Connection(const std::string& name) {
        std::lock_guard lock(x11_setup_mutex());
        display_ = XOpenDisplay(name.c_str());
        if (display_) quiet_.emplace(display_);
    }
    ~Connection() {
        if (!display_) return;
        std::lock_guard lock(x11_setup_mutex());
        // The sync makes the server report errors for every outstanding request while QuietXErrors
        // still exists, before it is removed and the display closed.
        XSync(display_, False);
        quiet_.reset();
        XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    // The text of the X error the requests so far caused, or none.
    std::optional<std::string> error() {
        // The round trip makes the server report every error for the requests sent so far before
        // take_error is read. quiet_ is dereferenced, so this is only for a connection whose
        // display opened.
        XSync(display_, False);
        const int code = quiet_->take_error();
        if (code == 0) return std::nullopt;
        char text[256] = {};
        XGetErrorText(display_, code, text, sizeof text);
        return std::string(text);
    }

private:
    Display* display_ = nullptr;
    std::optional<QuietXErrors> quiet_;
};

// Reads the first 32-bit item of a property of the given type; none when the property is absent,
// of another type or format, or empty. Xlib hands format-32 data back as an array of long, hence
// the cast.
std::optional<long> long_property(Display* d, Window w, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> value;
    if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actual, &format, &count, &after, &data) == Success &&
        data && format == 32 && count >= 1)
        value = *reinterpret_cast<long*>(data);
    // Xlib may allocate data even when the checks above reject it, so it is freed whenever set.
    if (data) XFree(data);
    return value;
}

// Whether `wanted` is among the first 64 atoms of a list property such as _NET_WM_STATE; only
// those 64 are examined, and a missing property or other format gives false.
bool has_atom_in_list(Display* d, Window w, Atom property, Atom wanted) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, w, property, 0, 64, False, XA_ATOM, &actual, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
        const long* atoms = reinterpret_cast<const long*>(data);
        // The loop does not stop early; found keeps any earlier match.
        for (unsigned long i = 0; i < count; ++i) found |= static_cast<Atom>(atoms[i]) == wanted;
    }
    if (data) XFree(data);
    return found;
}

// The window's ancestor just below the root: what the stacking order of the root's children
// holds (the window itself without a window manager, its frame with one).
// Where the server has `w`, after every request sent on `d` before.
std::optional<ClientPlacement> window_geometry(Display* d, Window w) {
    Window root = None;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
    // XGetGeometry's x and y are relative to the parent; for the overlay, a child of the root,
    // that is root coordinates. The offsets stay zero.
    return ClientPlacement{x, y, static_cast<int>(width), static_cast<int>(height), 0, 0};
}

// Climbs parents with XQueryTree until the parent is the root. Example: a game window inside a
// manager's frame gets parent=frame on the first query, then parent=root, so the frame is
// returned. Gives None when a query fails or 16 levels pass without reaching the root.
Window top_level_of(Display* d, Window w) {
    for (int depth = 0; depth < 16; ++depth) {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return None;
        // Only the parent is needed, so the child list is freed at once.
        if (children) XFree(children);
        if (parent == root || parent == None) return w;
        w = parent;
    }
    return None;
}

// Roblox's window as the frame loop reads it, on the overlay thread's connection.
class X11GameView final : public GameWindowView {
public:
    X11GameView(Display* d, Window game) : d_(d), game_(game) {
        // Interned with only_if_exists False, so each atom is created if absent and is never None
        // afterwards.
        wm_state_ = XInternAtom(d, "WM_STATE", False);
        net_wm_state_ = XInternAtom(d, "_NET_WM_STATE", False);
        hidden_ = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
    }
    bool exists() override {
        // The attributes are cached here, and placement() and shown() read that cache, so each
        // pass has to call exists() first, as FrameLoop::pass does.
        attributes_ok_ = XGetWindowAttributes(d_, game_, &attributes_) != 0;
        return attributes_ok_;
    }
    std::optional<ClientPlacement> placement() override {
        if (!attributes_ok_) return std::nullopt;
        int x = 0, y = 0;
        Window child = None;
        // Translating the client's origin to root coordinates gives its screen position even when
        // a window manager frame is its parent; width and height come from the cached attributes.
        if (!XTranslateCoordinates(d_, game_, attributes_.root, 0, 0, &x, &y, &child)) return std::nullopt;
        return ClientPlacement{x, y, attributes_.width, attributes_.height, 0, 0};
    }
    bool shown() override {
        // Shown means viewable, with no WM_STATE of IconicState (a missing WM_STATE counts as not
        // iconic), and no _NET_WM_STATE_HIDDEN in its state list.
        if (!attributes_ok_ || attributes_.map_state != IsViewable) return false;
        if (auto state = long_property(d_, game_, wm_state_, wm_state_); state && *state == IconicState) return false;
        return !has_atom_in_list(d_, game_, net_wm_state_, hidden_);
    }

private:
    Display* d_;
    Window game_;
    Atom wm_state_ = None, net_wm_state_ = None, hidden_ = None;
    XWindowAttributes attributes_{};
    bool attributes_ok_ = false;
};

class X11OverlaySurface final : public OverlaySurface {
public:
    X11OverlaySurface(Display* d, Window overlay, Window game) : d_(d), overlay_(overlay), game_(game) {}

    void pump() override {
        // Every queued event is read and discarded, none acted on, so the connection's queue does
        // not grow.
        while (XPending(d_) > 0) {
            XEvent event;
            XNextEvent(d_, &event);
        }
    }
    bool directly_above_game() override {
        // The root's children come back bottom to top, and the overlay counts as directly above
        // only when it is the very next sibling after the game's top-level. Example: [desktop,
        // frame, overlay, panel] gives true; [frame, panel, overlay] gives false.
        const Window top = top_level_of(d_, game_);
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (top == None || !XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &count)) return false;
        bool above = false;
        // The i + 1 < count test also keeps the loop from running at all when count is zero.
        for (unsigned int i = 0; i + 1 < count; ++i)
            if (children[i] == top) above = children[i + 1] == overlay_;
        if (children) XFree(children);
        return above;
    }
    // Position and size go in a request of their own: a restack the server refuses (the sibling
    // may have just been reparented by a window manager) refuses the whole request it is part of.
    // The overlay is mapped only once the server holds it at the placement.
    bool place(const ClientPlacement& p) override {
        XMoveResizeWindow(d_, overlay_, p.x, p.y, static_cast<unsigned>(p.width), static_cast<unsigned>(p.height));
        // Restacks only when a top-level was found and it is not the overlay itself, since a
        // window can't be stacked relative to itself.
        if (const Window top = top_level_of(d_, game_); top != None && top != overlay_) {
            XWindowChanges changes{};
            changes.sibling = top;
            changes.stack_mode = Above;
            XConfigureWindow(d_, overlay_, CWSibling | CWStackMode, &changes);
        }
        // window_geometry is a round trip, so it reflects both requests above. Any difference from
        // p, such as a refused or altered move, leaves the overlay unmapped and makes place return
        // false.
        const auto at = window_geometry(d_, overlay_);
        if (!at || at->x != p.x || at->y != p.y || at->width != p.width || at->height != p.height) {
            hide();
            return false;
        }
        XMapWindow(d_, overlay_);
        XFlush(d_);
        return true;
    }
    void hide() override {
        XUnmapWindow(d_, overlay_);
        XFlush(d_);
    }

private:
    Display* d_;
    Window overlay_;
    Window game_;
};

// The overlay window: override-redirect (no window manager decoration, no taskbar entry, never
// focused), in OpenGL's visual, with an empty input shape so every click goes below it.
struct OverlayWindow {
    Window window = None;
    Colormap colormap = None;  // the visual's, freed after the window
};

// Every failure after the colormap exists frees it, and frees any window made, so the caller owns
// the window and colormap only on success.
tl::expected<OverlayWindow, ShadeError> create_overlay_window(Connection& c) {
    Display* d = c.display();
    const int screen = DefaultScreen(d);
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(d, &event_base, &error_base))
        return tl::unexpected(shade_error("overlay window", "the display has no SHAPE extension"));
    // The window takes the visual the GL renderer will draw with, and a colormap of that visual,
    // so the renderer can later be made for it.
    auto visual = GlLookRenderer::window_visual(d, screen);
    if (!visual) return tl::unexpected(shade_error("OpenGL", "the display offers no OpenGL window visual (no GLX)"));
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.colormap = XCreateColormap(d, RootWindow(d, screen), visual->visual, AllocNone);
    attributes.border_pixel = 0;
    // With no background pixmap the server does not clear the window's contents, so nothing is
    // painted there except what GL draws.
    attributes.background_pixmap = None;
    // Created at 16×16 at the origin; run_on and the frame loop move and size it before it is
    // mapped.
    const Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, 16, 16, 0, visual->depth, InputOutput,
                                   visual->visual, CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixmap,
                                   &attributes);
    // c.error() syncs, so errors from both the colormap and the window creation surface here.
    if (auto error = c.error(); error || w == None) {
        if (w != None) XDestroyWindow(d, w);
        XFreeColormap(d, attributes.colormap);
        return tl::unexpected(shade_error("overlay window", error.value_or("no window")));
    }
    XClassHint hint{};
    // XClassHint takes non-const char*, hence the writable copy of the class name.
    std::string name = kOverlayClass;
    hint.res_name = name.data();
    hint.res_class = name.data();
    XSetClassHint(d, w, &hint);
    XStoreName(d, w, kOverlayTitle);
    const std::string title = kOverlayTitle;
    // _NET_WM_NAME carries the same title as UTF-8 for clients that read the EWMH name rather than
    // WM_NAME.
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XWMHints wm_hints{};
    wm_hints.flags = InputHint;
    // An input hint of False tells a window manager not to give the overlay keyboard focus.
    wm_hints.input = False;
    XSetWMHints(d, w, &wm_hints);
    // Zero rectangles with ShapeSet make the input region empty, so pointer events go to whatever
    // lies under the overlay.
    XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    if (auto error = c.error()) {
        XDestroyWindow(d, w);
        XFreeColormap(d, attributes.colormap);
        return tl::unexpected(shade_error("overlay window", *error));
    }
    return OverlayWindow{w, attributes.colormap};
}

tl::expected<void, ShadeError> check_capture_extensions(Display* d) {
    if (auto missing = missing_capture_extension(d)) return tl::unexpected(shade_error("capture", *missing));
    return {};
}

// The frame handler: its own thread and connection. Each DAMAGE report of Roblox's window is a
// frame; the handler copies the window's composite pixmap and draws it through the look onto
// the overlay.
class X11Capture final : public FrameFeed {
public:
    // placement and params are held by reference and must outlive the capture; run_on keeps both
    // alive past the capture's destruction.
    X11Capture(std::string display, Window game, Window overlay, PlacementCell& placement,
               ShaderParamCell& params)
        : display_name_(std::move(display)), game_(game), overlay_(overlay), placement_(placement), params_(params) {}
    // Destruction stops and joins the thread, so the thread never runs past the references it
    // reads.
    ~X11Capture() override { stop(); }

    // Starts the handler and waits for its set-up (capture and OpenGL).
    tl::expected<void, ShadeError> start() {
        // The nonblocking pipe lets stop() wake the handler out of poll at once instead of after
        // its 100 ms timeout.
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
            return tl::unexpected(shade_error("capture", std::error_code(errno, std::system_category()).message()));
        wake_read_ = Fd(wake[0]);
        wake_write_ = Fd(wake[1]);
        std::promise<tl::expected<void, ShadeError>> ready;
        auto set_up = ready.get_future();
        try {
            // The promise moves into the thread. answered records whether it has been set, so an
            // exception after set-up goes to fatal_ instead of a second set_value.
            thread_ = std::thread([this, ready = std::move(ready)]() mutable {
                set_current_thread_name("corvyn-capture");
                bool answered = false;
                try {
                    run(ready, answered);
                } catch (const std::exception& e) {
                    fail(ready, answered, e.what());
                } catch (...) {
                    fail(ready, answered, "unexpected error");
                }
            });
        } catch (const std::system_error& e) {
            return tl::unexpected(shade_error("capture", e.code().message()));
        }
        // Blocks until run() or fail() sets the promise; on failure stop() joins the thread, which
        // has then returned or is about to.
        auto result = set_up.get();
        if (!result) stop();
        return result;
    }

    void stop() {
        stop_.store(true);
        char byte = 1;
        if (wake_write_.get() >= 0) {
            // The result is ignored: if the pipe is full it already holds a wake byte, and stop_
            // is set either way.
            [[maybe_unused]] auto n = ::write(wake_write_.get(), &byte, 1);
        }
        if (thread_.joinable()) thread_.join();
    }

    // The two counters are read separately, so they may come from slightly different moments;
    // fatal_ is copied under its mutex.
    FrameProgress progress() override {
        FrameProgress p;
        p.arrived = arrived_.load();
        p.presented = presented_.load();
        std::lock_guard lock(fatal_mutex_);
        p.fatal = fatal_;
        return p;
    }

private:
    using Ready = std::promise<tl::expected<void, ShadeError>>;

    void run(Ready& ready, bool& answered) {
        // The connection belongs to this thread and carries all of the handler's requests;
        // tear_down runs before its destructor closes the display.
        Connection c(display_name_);
        Display* d = c.display();
        if (!d) {
            answered = true;
            ready.set_value(tl::unexpected(shade_error("capture", "can't open the display " + display_name_)));
            return;
        }
        auto set_up = set_up_capture(c);
        if (!set_up) {
            tear_down(d);
            answered = true;
            ready.set_value(tl::unexpected(set_up.error()));
            return;
        }
        answered = true;
        ready.set_value({});
        loop(c);
        tear_down(d);
    }

    // The handler can't go on: before its set-up answered, the set-up fails; after, the pipeline.
    void fail(Ready& ready, bool answered, const std::string& what) {
        if (!answered) {
            ready.set_value(tl::unexpected(shade_error("capture", what)));
            return;
        }
        std::lock_guard lock(fatal_mutex_);
        fatal_ = shade_error("capture", what);
    }

    tl::expected<void, ShadeError> set_up_capture(Connection& c) {
        Display* d = c.display();
        if (auto extensions = check_capture_extensions(d); !extensions) return extensions;
        int error_base = 0;
        // The event base is what makes a damage report arrive as event type damage_event_ +
        // XDamageNotify, the value loop() tests.
        XDamageQueryExtension(d, &damage_event_, &error_base);
        copy_.emplace(d, game_);
        // With ReportNonEmpty the server sends one event when the damage region becomes non-empty,
        // and no more until it is subtracted, which loop() does once per frame.
        damage_ = XDamageCreate(d, game_, XDamageReportNonEmpty);
        // StructureNotify on the game window delivers the ConfigureNotify and MapNotify events
        // that make the copy fetch a new pixmap.
        XSelectInput(d, game_, StructureNotifyMask);
        // The frame loop sizes the overlay; frames are drawn at the size the server has it at.
        XSelectInput(d, overlay_, StructureNotifyMask);
        if (const auto at = window_geometry(d, overlay_)) {
            overlay_width_ = at->width;
            overlay_height_ = at->height;
        }
        // Checked before the renderer is made, so an error from the requests above is reported as
        // a capture error.
        if (auto error = c.error()) return tl::unexpected(shade_error("capture", *error));
        auto renderer = GlLookRenderer::create_for_window(d, overlay_);
        if (!renderer) return tl::unexpected(ShadeError{renderer.error().text});
        renderer_ = std::move(*renderer);
        drawn_width_ = overlay_width_;
        drawn_height_ = overlay_height_;
        // The first frame finds its image ready, so it isn't dropped.
        (void)copy_->copy();
        (void)c.error();
        return {};
    }

    void loop(Connection& c) {
        Display* d = c.display();
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
        while (!stop_.load()) {
            bool frame = false;
            // All queued events are drained before drawing, so a burst of damage reports yields a
            // single frame.
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == damage_event_ + XDamageNotify) {
                    frame = true;
                } else if (event.type == ConfigureNotify && event.xconfigure.window == overlay_) {
                    overlay_width_ = event.xconfigure.width;
                    overlay_height_ = event.xconfigure.height;
                } else if ((event.type == ConfigureNotify && event.xconfigure.window == game_) ||
                           (event.type == MapNotify && event.xmap.window == game_)) {
                    copy_->renamed();  // a new size or a new mapping gets a new pixmap
                }
            }
            if (frame) {
                // Subtracting all damage before the copy re-arms the report, so a change drawn
                // during the copy raises a new frame instead of being lost.
                XDamageSubtract(d, damage_, None, None);
                arrived_.fetch_add(1);
                handle_frame(c);
                if (stop_.load()) break;
            }
            // The flush sends the frame's requests before sleeping. Events the flush read into
            // Xlib's queue would not wake poll, so they are handled first. The 100 ms timeout
            // still rechecks stop_ when no byte arrives.
            XFlush(d);
            if (XPending(d) > 0) continue;
            ::poll(fds, 2, 100);
        }
    }

    void handle_frame(Connection& c) {
        const auto copied = copy_->copy();
        // Any result other than Copied skips the frame, and the sync inside c.error() clears an
        // error the copy raised.
        if (copied != X11WindowCopy::Result::Copied) {
            if (auto error = c.error()) log.debug("Shader frame skipped: capture: {}", *error);
            return;
        }
        const XImage* image = copy_->image();
        const config::ShaderParams params = params_.get();
        const ClientPlacement placement = placement_.get();
        // No area means the game window couldn't be read this pass; the frame counts as arrived
        // but not presented.
        if (!placement.has_area()) return;
        CapturedFrame frame;
        frame.pixels = reinterpret_cast<const std::uint8_t*>(image->data);
        frame.width = static_cast<std::uint32_t>(image->width);
        frame.height = static_cast<std::uint32_t>(image->height);
        frame.stride = static_cast<std::size_t>(image->bytes_per_line);
        frame.order = PixelOrder::Bgra;
        // The overlay has a new size: the renderer is made again on it, since a software driver
        // reads the drawable's size only when its context is made current. The frame loop alone
        // moves and sizes the overlay; a resize from here could land after a newer placement.
        if (overlay_width_ != drawn_width_ || overlay_height_ != drawn_height_) {
            renderer_.reset();
            auto renderer = GlLookRenderer::create_for_window(c.display(), overlay_);
            if (!renderer) {
                std::lock_guard lock(fatal_mutex_);
                fatal_ = ShadeError{renderer.error().text};
                stop_.store(true);
                return;
            }
            renderer_ = std::move(*renderer);
            drawn_width_ = overlay_width_;
            drawn_height_ = overlay_height_;
        }
        // A zero size from the server would give an empty viewport, so the frame is skipped
        // instead.
        if (drawn_width_ <= 0 || drawn_height_ <= 0) return;
        // Example: a 1000×800 image with the client at offset (0,0) and 1000×800 gives a client
        // rect of {0, 0, 1, 1}.
        const auto constants = make_shader_constants(frame.width, frame.height, placement.offset_x,
                                                              placement.offset_y, placement.width, placement.height,
                                                              params);
        auto drawn = renderer_->render(frame, constants, static_cast<std::uint32_t>(drawn_width_),
                                       static_cast<std::uint32_t>(drawn_height_));
        if (drawn) {
            presented_.fetch_add(1);
            return;
        }
        // A lost context is fatal and ends the loop; any other render error only drops this frame.
        if (drawn.error().context_lost) {
            std::lock_guard lock(fatal_mutex_);
            fatal_ = ShadeError{drawn.error().text};
            stop_.store(true);
            return;
        }
        log.debug("Shader frame skipped: {}", drawn.error().text);
    }

    void tear_down(Display* d) {
        renderer_.reset();
        if (damage_ != None) XDamageDestroy(d, damage_);
        damage_ = None;
        copy_.reset();
        // The sync makes the server process the damage destroy and the copy's release before the
        // connection closes.
        XSync(d, False);
    }

    std::string display_name_;
    Window game_;
    Window overlay_;
    PlacementCell& placement_;
    ShaderParamCell& params_;
    // The handler polls wake_read_; stop() writes a byte to wake_write_.
    Fd wake_read_, wake_write_;
    std::thread thread_;
    // Set by stop() and by handle_frame on a fatal error; loop() checks it on each round and after
    // each frame.
    std::atomic<bool> stop_{false};
    // arrived_ counts frames taken from damage reports and presented_ those rendered; FrameLoop
    // compares the two to detect a stale overlay.
    std::atomic<std::uint64_t> arrived_{0};
    std::atomic<std::uint64_t> presented_{0};
    std::mutex fatal_mutex_;
    std::optional<ShadeError> fatal_;

    // Used only on the handler's thread.
    std::unique_ptr<GlLookRenderer> renderer_;
    int damage_event_ = 0;
    Damage damage_ = None;
    std::optional<X11WindowCopy> copy_;
    // drawn_* is the size the current renderer was made at; when overlay_* differs after a
    // ConfigureNotify, the renderer is made again.
    int drawn_width_ = 0;
    int drawn_height_ = 0;
    int overlay_width_ = 0;  // as the server last told
    int overlay_height_ = 0;
};

class X11ShaderOverlay final : public ShaderOverlayPlatform {
public:
    X11ShaderOverlay(std::string display, std::shared_ptr<util::Clock> clock)
        : display_(std::move(display)), clock_(std::move(clock)), windows_(display_) {}

    std::optional<WindowHandle> find_window(std::span<const std::uint32_t> pids) override {
        // The chosen window's handle is the X window id that run_pipeline later casts back to
        // Window.
        auto choice = windows_.largest_window(pids);
        if (!choice) return std::nullopt;
        return choice->handle;
    }

    tl::expected<void, ShadeError> run_pipeline(WindowHandle window, PipelineRun& run) override {
        Connection c(display_);
        Display* d = c.display();
        if (!d) return tl::unexpected(shade_error("overlay window", "can't open the display " + display_));
        const Window game = static_cast<Window>(window);
        // Checked on this connection before any window is made, so a missing extension creates
        // nothing.
        if (auto extensions = check_capture_extensions(d); !extensions) return tl::unexpected(extensions.error());
        auto overlay = create_overlay_window(c);
        if (!overlay) return tl::unexpected(overlay.error());
        // The overlay is destroyed only after run_on returns, by which time the capture thread has
        // been joined.
        auto result = run_on(c, game, overlay->window, run);
        XDestroyWindow(d, overlay->window);
        XFreeColormap(d, overlay->colormap);
        // The sync makes the destroy and the colormap free reach the server before the connection
        // closes.
        XSync(d, False);
        return result;
    }

private:
    tl::expected<void, ShadeError> run_on(Connection& c, Window game, Window overlay, PipelineRun& run) {
        Display* d = c.display();
        X11GameView view(d, game);
        X11OverlaySurface surface(d, overlay, game);
        PlacementCell placement;
        // If the game window is already gone, the placement stays all zero and the overlay isn't
        // sized below.
        if (view.exists()) placement.set(view.placement().value_or(ClientPlacement{}));
        // Sized while still hidden, so the renderer is made once, at the size it will draw.
        if (const ClientPlacement p = placement.get(); p.has_area()) {
            XMoveResizeWindow(d, overlay, p.x, p.y, static_cast<unsigned>(p.width), static_cast<unsigned>(p.height));
            // The sync makes the server hold the size before the capture thread, on its own
            // connection, reads it.
            XSync(d, False);
        }
        // The capture thread reads placement and run.params by reference; both live until after
        // capture is destroyed at the end of this function.
        X11Capture capture(display_, game, overlay, placement, run.params);
        if (auto started = capture.start(); !started) return started;
        // Logged before the page hears of it, so whoever acts on the status finds the line.
        log.info("Shaders running over Roblox's window");
        run.report(ShadersStatus::running());
        // Runs on this thread until the stop flag is set, the game window is gone, or an error
        // ends it.
        FrameLoop loop(view, surface, capture, placement, *clock_, run.stop);
        auto ended = loop.run();
        // Off the screen at once; the frame handler may still be finishing a frame.
        surface.hide();
        capture.stop();
        return ended;
    }

    std::string display_;
    std::shared_ptr<util::Clock> clock_;
    X11ProcessWindows windows_;
};

}  // namespace

std::shared_ptr<ShaderOverlayPlatform> make_x11_shader_overlay(std::string display,
                                                               std::shared_ptr<util::Clock> clock) {
    return std::make_shared<X11ShaderOverlay>(std::move(display), std::move(clock));
}

std::shared_ptr<ShaderOverlayPlatform> make_system_shader_overlay(const std::optional<std::string>& display) {
    // An absent or empty display name gives the overlay from no_shader_overlay instead of an X
    // connection.
    if (!display || display->empty()) return no_shader_overlay();
    return make_x11_shader_overlay(*display, util::system_clock());
}

}  // namespace corvyn::shade
