// Starts one program on the current X display and tells how long it took, from the start to the
// first moment its window shows the page: the time of the X server's damage report after which
// a picture of the window has the page drawn. Run under Xvfb (the first-frame benchmark starts it
// through xvfb-run and dbus-run-session).
//
//   corvyn-first-frame-probe frame|fill <program> [arguments...]
//
// frame: Corvyn's frame, the sidebar beside the page. fill: the minimal window's page, a fill of
// one colour. Prints "first-frame-ms <milliseconds>" and ends with 0, or says why not and ends
// with 1. The program runs with folders of its own in a fresh temporary folder and is killed,
// with everything it started, once it has been seen.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "fresh_home.h"
#include "helpers/window_picture.h"
#include "helpers/x_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using corvyn::test_helpers::Picture;

int ignore_x_error(Display*, XErrorEvent*) { return 0; }  // windows come and go while we look

// The minimal window's page colour (#1f6f8b) fills most of the window.
bool page_fill_drawn(const Picture& picture) {
    size_t matching = 0;
    const size_t pixels = picture.rgb.size() / 3;
    for (size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = &picture.rgb[i * 3];
        if (std::abs(p[0] - 0x1f) < 8 && std::abs(p[1] - 0x6f) < 8 && std::abs(p[2] - 0x8b) < 8) ++matching;
    }
    return pixels > 0 && matching * 10 >= pixels * 8;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "frame") != 0 && std::strcmp(argv[1], "fill") != 0)) {
        std::fprintf(stderr, "usage: corvyn-first-frame-probe frame|fill <program> [arguments...]\n");
        return 2;
    }
    const bool want_frame = std::strcmp(argv[1], "frame") == 0;
    // WebKit's helper processes are adopted here when the program is killed, and reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    // Fresh folders for every start; the first-run screen is already behind it.
    const auto made = corvyn::bench::make_fresh_home("corvyn-first-frame");
    if (!made) return 1;
    const fs::path home = *made;

    Display* display = XOpenDisplay(nullptr);
    int damage_event = 0, damage_error = 0;
    if (!display || !XDamageQueryExtension(display, &damage_event, &damage_error)) {
        std::fprintf(stderr, "no X display with the DAMAGE extension (run this under xvfb-run)\n");
        fs::remove_all(home);
        return 1;
    }
    XSetErrorHandler(ignore_x_error);
    const Window root = DefaultRootWindow(display);
    // With no window manager top-level windows are the root's children: each one gets a damage
    // watch as it is created, before anything can be drawn into it.
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const auto started = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    if (child < 0) {
        std::fprintf(stderr, "fork: %s\n", std::strerror(errno));
        return 1;
    }
    ::setpgid(child, child);

    std::map<Damage, Window> watched;
    std::optional<double> seen_ms;
    std::string failure;
    const auto deadline = started + std::chrono::seconds(30);
    while (!seen_ms && failure.empty()) {
        while (XPending(display) && !seen_ms) {
            XEvent event;
            XNextEvent(display, &event);
            const auto when = Clock::now();
            if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
                watched[XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty)] =
                    event.xcreatewindow.window;
                XFlush(display);
                continue;
            }
            if (event.type != damage_event + XDamageNotify) continue;
            const auto* notify = reinterpret_cast<XDamageNotifyEvent*>(&event);
            auto found = watched.find(notify->damage);
            if (found == watched.end()) continue;
            XDamageSubtract(display, notify->damage, None, None);
            const Window window = found->second;
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
                corvyn::test_helpers::window_pid(display, window) != child ||
                corvyn::test_helpers::is_client_leader(display, window))
                continue;
            auto picture = corvyn::test_helpers::grab_window(display, window);
            if (!picture) continue;
            const bool drawn =
                want_frame ? corvyn::test_helpers::look_for_frame(*picture).drawn() : page_fill_drawn(*picture);
            if (drawn) seen_ms = std::chrono::duration<double, std::milli>(when - started).count();
        }
        if (seen_ms) break;
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            failure = "the program ended before its page was seen";
            break;
        }
        if (Clock::now() >= deadline) {
            failure = "the page wasn't seen within 30 s";
            break;
        }
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        ::poll(&connection, 1, 5);
    }

    for (const auto& [damage, window] : watched) XDamageDestroy(display, damage);
    XCloseDisplay(display);
    corvyn::bench::end_program(child, home);
    if (!seen_ms) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    std::printf("first-frame-ms %.1f\n", *seen_ms);
    return 0;
}
