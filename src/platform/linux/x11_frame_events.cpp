/*
 * Reports a timestamp and owner pid each time a followed window's contents change, using the X
 * DAMAGE extension on a private connection. Windows carrying _NET_WM_PID, among the root's
 * children and one level below, each get a damage object, kept in windows_. A thread drains
 * events: damage notices call on_frame_, root structure changes request a rescan, and a rescan
 * also runs each second. windows_ and the display are used only by that thread after start; the
 * destructor stops it through a wake pipe before touching them.
 */
#include "platform/linux/x11_frame_events.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "platform/linux/fd.h"
#include "platform/linux/x11_errors.h"
#include "platform/thread_name.h"

namespace corvyn::platform {

namespace {

// Seconds from the 1601 epoch to the Unix epoch, added so timestamps count from 1601.
constexpr double kUnixEpochIn1601 = 11644473600.0;
// Windows that appear without a notice to the root (inside a frame) are found by this rescan.
constexpr std::int64_t kRescanNs = 1'000'000'000;

std::int64_t monotonic_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double seconds_since_1601() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9 + kUnixEpochIn1601;
}

// The connection, opened and closed under the setup lock, its errors dropped.
class Connection {
public:
    explicit Connection(const std::string& name) {
        std::lock_guard lock(x11_setup_mutex());
        display_ = XOpenDisplay(name.c_str());
        // Errors are dropped for the whole life of the connection; the destructor syncs before
        // deleting quiet_, so late errors are still caught.
        if (display_) quiet_ = new QuietXErrors(display_);
    }
    ~Connection() {
        if (!display_) return;
        std::lock_guard lock(x11_setup_mutex());
        XSync(display_, False);
        delete quiet_;
        XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* display() const { return display_; }

private:
    Display* display_ = nullptr;
    QuietXErrors* quiet_ = nullptr;
};

class X11FrameEvents final : public FrameEvents {
public:
    X11FrameEvents(std::unique_ptr<Connection> connection, int damage_event, FrameCallback on_frame,
                   Fd wake_read, Fd wake_write)
        : connection_(std::move(connection)),
          damage_event_(damage_event),
          on_frame_(std::move(on_frame)),
          wake_read_(std::move(wake_read)),
          wake_write_(std::move(wake_write)) {
        Display* d = connection_->display();
        pid_atom_ = XInternAtom(d, "_NET_WM_PID", False);
        root_ = DefaultRootWindow(d);
        // SubstructureNotifyMask on the root brings CreateNotify, MapNotify, ReparentNotify and
        // DestroyNotify for its children.
        XSelectInput(d, root_, SubstructureNotifyMask);
        rescan();
        XFlush(d);
    }
    ~X11FrameEvents() override {
        stop_.store(true);
        char byte = 1;
        // Wakes the thread's poll at once, instead of after up to 250 ms; the join must finish
        // before the display is used here.
        [[maybe_unused]] auto n = ::write(wake_write_.get(), &byte, 1);
        if (thread_.joinable()) thread_.join();
        Display* d = connection_->display();
        for (const auto& [window, followed] : windows_) XDamageDestroy(d, followed.damage);
    }

    // Throws std::system_error when the thread can't be created.
    void start() { thread_ = std::thread([this] { run(); }); }

private:
    struct Followed {
        Damage damage = None;
        std::uint32_t pid = 0;
        bool seen = false;
    };

    std::optional<std::uint32_t> window_pid(Window w) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<std::uint32_t> pid;
        if (XGetWindowProperty(connection_->display(), w, pid_atom_, 0, 1, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 32 && count == 1) {
            long value = *reinterpret_cast<long*>(data);
            // Only a single 32-bit value from 1 to 0x7FFFFFFF counts as a pid; anything else
            // yields none.
            if (value > 0 && value <= 0x7FFFFFFF) pid = static_cast<std::uint32_t>(value);
        }
        if (data) XFree(data);
        return pid;
    }

    void follow(Window w, std::uint32_t pid) {
        auto found = windows_.find(w);
        if (found != windows_.end()) {
            found->second.seen = true;
            found->second.pid = pid;
            return;
        }
        Display* d = connection_->display();
        // StructureNotifyMask makes the window's own DestroyNotify arrive, which forget handles.
        XSelectInput(d, w, StructureNotifyMask);
        Followed followed;
        // XDamageReportNonEmpty sends one notice when the damage becomes non-empty and no more
        // until it is subtracted.
        followed.damage = XDamageCreate(d, w, XDamageReportNonEmpty);
        followed.pid = pid;
        followed.seen = true;
        windows_.emplace(w, followed);
    }

    // The windows that say whose they are, among the root's children and one level below.
    void rescan() {
        Display* d = connection_->display();
        // Mark and sweep: every window is unmarked, follow marks those still found, and the loop
        // at the end drops the rest.
        for (auto& [window, followed] : windows_) followed.seen = false;
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, root_, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) {
                if (auto pid = window_pid(children[i])) {
                    follow(children[i], *pid);
                    continue;
                }
                // A child without a pid, such as a frame around a client window, is searched one
                // level deeper.
                Window* inner = nullptr;
                unsigned int inner_count = 0;
                if (!XQueryTree(d, children[i], &root, &parent, &inner, &inner_count)) continue;
                for (unsigned int j = 0; j < inner_count; ++j)
                    if (auto pid = window_pid(inner[j])) follow(inner[j], *pid);
                if (inner) XFree(inner);
            }
            if (children) XFree(children);
        }
        for (auto it = windows_.begin(); it != windows_.end();) {
            if (it->second.seen) {
                ++it;
                continue;
            }
            XDamageDestroy(d, it->second.damage);
            it = windows_.erase(it);
        }
        last_scan_ns_ = monotonic_ns();
    }

    void forget(Window w) {
        // The server frees a window's damage objects with the window.
        windows_.erase(w);
    }

    void handle(const XEvent& event) {
        // The damage notice's type is an offset from the extension's event base found at startup.
        if (event.type == damage_event_ + XDamageNotify) {
            const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
            const double at = seconds_since_1601();
            // Subtracting empties the damage, so the window's next change sends a new notice.
            XDamageSubtract(connection_->display(), notify.damage, None, None);
            auto found = windows_.find(notify.drawable);
            if (found != windows_.end()) on_frame_(found->second.pid, at);
            return;
        }
        switch (event.type) {
            case DestroyNotify:
                forget(event.xdestroywindow.window);
                break;
            case CreateNotify:
            case MapNotify:
            case ReparentNotify:
                rescan_soon_ = true;
                break;
            default:
                break;
        }
    }

    void run() {
        set_current_thread_name("corvyn-fps");
        Display* d = connection_->display();
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
        while (!stop_.load()) {
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                handle(event);
            }
            // A rescan runs when a structure event asked for one, or once a second has passed
            // since the last.
            if (rescan_soon_ || monotonic_ns() - last_scan_ns_ >= kRescanNs) {
                rescan_soon_ = false;
                rescan();
            }
            XFlush(d);
            // Flushing may read events into the queue, so these are handled before poll blocks,
            // since the socket may show nothing new.
            if (XPending(d) > 0) continue;
            ::poll(fds, 2, 250);
        }
    }

    std::unique_ptr<Connection> connection_;
    int damage_event_;
    FrameCallback on_frame_;
    Fd wake_read_, wake_write_;
    Atom pid_atom_ = None;
    Window root_ = None;
    std::map<Window, Followed> windows_;
    std::int64_t last_scan_ns_ = 0;
    bool rescan_soon_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

tl::expected<std::unique_ptr<FrameEvents>, FrameEventsRefused> start_x11_frame_events(
    const std::optional<std::string>& display, FrameCallback on_frame) {
    // An absent or empty display name is refused here rather than left to XOpenDisplay.
    if (!display || display->empty())
        return tl::unexpected(FrameEventsRefused{false, "Couldn't open the frame trace"});
    auto connection = std::make_unique<Connection>(*display);
    if (!connection->display())
        return tl::unexpected(FrameEventsRefused{false, "Couldn't open the frame trace"});
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(connection->display(), &event_base, &error_base))
        return tl::unexpected(
            FrameEventsRefused{false, "Couldn't enable frame events (no DAMAGE extension)"});
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return tl::unexpected(
            FrameEventsRefused{false, std::error_code(errno, std::system_category()).message()});
    auto events = std::make_unique<X11FrameEvents>(std::move(connection), event_base, std::move(on_frame),
                                                   Fd(wake[0]), Fd(wake[1]));
    try {
        events->start();
    } catch (const std::system_error& e) {
        // Dropping the events closes the connection and the damage objects it made.
        return tl::unexpected(FrameEventsRefused{false, e.code().message()});
    }
    return events;
}

}  // namespace corvyn::platform
