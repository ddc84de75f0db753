#include "platform/linux/x11_frame_events.h"

#include <gtest/gtest.h>

// Before Xlib, whose macros clash with the web server header it brings.
#include "support/testhost_process.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/x_server.h"

namespace corvyn::platform {
namespace {

using namespace std::chrono_literals;
using testing::XServer;

// The frames delivered, per pid.
struct Received {
    std::mutex mutex;
    std::map<std::uint32_t, std::vector<double>> stamps;

    FrameCallback callback() {
        return [this](std::uint32_t pid, double at) {
            std::lock_guard lock(mutex);
            stamps[pid].push_back(at);
        };
    }
    size_t count(std::uint32_t pid) {
        std::lock_guard lock(mutex);
        return stamps[pid].size();
    }
    void clear() {
        std::lock_guard lock(mutex);
        stamps.clear();
    }
};

void draw(Display* d, Window w, int times) {
    GC gc = XCreateGC(d, w, 0, nullptr);
    for (int i = 0; i < times; ++i) {
        XSetForeground(d, gc, static_cast<unsigned long>(i * 40));
        XFillRectangle(d, w, gc, 0, 0, 50, 50);
        XSync(d, False);
        std::this_thread::sleep_for(15ms);
    }
    XFreeGC(d, gc);
}

// Draws into the window until its drawing comes through as a frame of `pid`, so the window is
// followed (by its notice, or at the latest through the rescan); then forgets what came.
bool until_followed(Display* d, Window w, std::uint32_t pid, Received& received) {
    const auto guard = std::chrono::steady_clock::now() + 60s;  // hang guard
    bool followed = false;
    while (!followed && std::chrono::steady_clock::now() < guard) {
        draw(d, w, 1);
        followed = testing::eventually([&] { return received.count(pid) > 0; }, 1s);
    }
    received.clear();
    return followed;
}

// Draws `times` times, each once the drawing before it has come through as a frame of `pid`.
// The trace hears of a window's damage when it stops being empty and empties it again, so
// drawings that come faster than the trace takes them are one frame; on a busy machine that
// happens at any pace. A drawing not seen within a second is drawn again, as it may have gone
// into the one before it while the trace was still taking that.
bool draw_each_seen(Display* d, Window w, std::uint32_t pid, int times, Received& received) {
    const auto guard = std::chrono::steady_clock::now() + 60s;  // hang guard
    for (int i = 0; i < times; ++i) {
        const size_t before = received.count(pid);
        bool seen = false;
        while (!seen && std::chrono::steady_clock::now() < guard) {
            draw(d, w, 1);
            seen = testing::eventually([&] { return received.count(pid) > before; }, 1s);
        }
        if (!seen) return false;
    }
    return true;
}

TEST(X11FrameEvents, RefusedWithoutADisplay) {
    Received received;
    for (const auto& name : {std::optional<std::string>{}, std::optional<std::string>{""},
                             std::optional<std::string>{":4093"}}) {
        auto events = start_x11_frame_events(name, received.callback());
        ASSERT_FALSE(events);
        EXPECT_FALSE(events.error().access_denied);
        EXPECT_EQ(events.error().detail, "Couldn't open the frame trace");
    }
}

TEST(X11FrameEvents, RefusedWithoutDamage) {
    XServer server({"-extension", "DAMAGE"});
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    Received received;
    auto events = start_x11_frame_events(server.name(), received.callback());
    ASSERT_FALSE(events);
    EXPECT_EQ(events.error().detail, "Couldn't enable frame events (no DAMAGE extension)");
}

TEST(X11FrameEvents, EachDrawingOfAProcessWindowIsAFrame) {
    XServer server;
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    Display* d = server.display();
    Received received;
    auto events = start_x11_frame_events(server.name(), received.callback());
    ASSERT_TRUE(events) << events.error().detail;

    Window drawn = server.make_window(4242, 0, 0, 200, 200, true);
    Window still = server.make_window(4343, 300, 0, 200, 200, true);
    // A window inside another (a window manager's frame).
    Window frame = server.make_window(0, 0, 300, 220, 220, true);
    Window framed = server.make_window(4545, 10, 10, 200, 200, true, frame);
    const double drawing = static_cast<double>(std::time(nullptr)) + 11644473600.0;
    ASSERT_TRUE(until_followed(d, drawn, 4242, received));
    ASSERT_TRUE(until_followed(d, framed, 4545, received));

    EXPECT_TRUE(draw_each_seen(d, drawn, 4242, 30, received));
    EXPECT_TRUE(draw_each_seen(d, framed, 4545, 5, received));
    std::this_thread::sleep_for(100ms);
    EXPECT_NEAR(static_cast<double>(received.count(4242)), 30.0, 1.0);
    EXPECT_NEAR(static_cast<double>(received.count(4545)), 5.0, 1.0);
    EXPECT_EQ(received.count(4343), 0u);
    {
        std::lock_guard lock(received.mutex);
        const auto& stamps = received.stamps[4242];
        // Stamped in seconds since 1601, between the drawing and now (whole seconds).
        const double now = static_cast<double>(std::time(nullptr)) + 11644473600.0;
        EXPECT_GE(stamps.front(), drawing);
        EXPECT_LT(stamps.back(), now + 1.0);
        EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    }

    // A destroyed window drops out without upsetting anything; a new one is followed.
    XDestroyWindow(d, drawn);
    XSync(d, False);
    std::this_thread::sleep_for(200ms);
    received.clear();
    Window again = server.make_window(4242, 0, 0, 100, 100, true);
    ASSERT_TRUE(until_followed(d, again, 4242, received));
    EXPECT_TRUE(draw_each_seen(d, again, 4242, 3, received));
    EXPECT_TRUE(draw_each_seen(d, still, 4343, 2, received));
    events->reset();
}

}  // namespace
}  // namespace corvyn::platform
