// The overlay pipeline on a private X server, in process: a window that keeps drawing two bars,
// the look drawn over it, and the end of the pipeline.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "config/settings.h"
#include "shade/linux/x11_shader_overlay.h"
#include "support/testhost_process.h"
#include "support/x_server.h"
// After the test host's headers: Xlib's macros would break cpp-httplib's names.
#include "support/overlay_watcher.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace corvyn::shade {
namespace {

using namespace std::chrono_literals;

// The two bar colours as pixel values, compared against the masked result of screen_pixel.
constexpr unsigned long kLeft = 0x404040, kRight = 0xC8C8C8;

// Paints the 160x120 client as a dark left half and a light right half, then syncs so the server
// holds the bars before anything reads the screen.
void draw(Display* d, Window w) {
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, kLeft);
    XFillRectangle(d, w, gc, 0, 0, 80, 120);
    XSetForeground(d, gc, kRight);
    XFillRectangle(d, w, gc, 80, 0, 80, 120);
    XFreeGC(d, gc);
    XSync(d, False);
}

// Reads one pixel from the root window, which shows whatever is on screen there, overlay included.
// The top byte is masked off, and all ones come back if the read fails.
std::uint32_t screen_pixel(Display* d, int x, int y) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xFFFFFFFF;
    const auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
}

// True when each of the three colour bytes is within one step of the wanted value.
bool near(std::uint32_t got, std::uint32_t want) {
    for (int shift : {16, 8, 0})
        if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 1) return false;
    return true;
}

// Scans only the root's direct children for the overlay's class hint. The last match wins, and
// each hint's strings and the child list are freed.
std::optional<Window> overlay_window(Display* d) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
        XClassHint hint{};
        if (!XGetClassHint(d, children[i], &hint)) continue;
        if (hint.res_class && std::string(hint.res_class) == kOverlayClass) found = children[i];
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    if (children) XFree(children);
    return found;
}

TEST(X11ShaderOverlay, DrawsTheLookOverTheWindowUntilStopped) {
    testing::XServer server;
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    Display* d = server.display();
    // The window is tagged with this process's id, which is what find_window is given below.
    const Window game = server.make_window(static_cast<long>(::getpid()), 30, 40, 160, 120, true);
    draw(d, game);
    auto overlay = make_x11_shader_overlay(server.name(), util::system_clock());
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    ASSERT_EQ(overlay->find_window(std::span(&pid, 1)), std::optional<platform::WindowHandle>(game));

    std::atomic<bool> stop{false};
    ShaderParamCell params{config::ShaderParams{}};
    std::mutex mutex;
    std::vector<ShadersStatus> reports;
    PipelineRun run{stop, params, [&](ShadersStatus s) {
                               std::lock_guard lock(mutex);
                               reports.push_back(std::move(s));
                           }};
    std::optional<tl::expected<void, ShadeError>> result;
    // The pipeline runs on its own thread until stop is set; result is read only after join.
    std::jthread pipeline([&] { result = overlay->run_pipeline(game, run); });
    // Declared after pipeline, so it is destroyed first. A failed ASSERT still sets the flag
    // before the jthread joins, which would otherwise wait on a pipeline that only watches this
    // atomic.
    struct Stop {
        std::atomic<bool>& flag;
        ~Stop() { flag = true; }
    } stop_at_end{stop};

    // Frames keep coming while the test looks. The waits are long for a busy machine (the driver
    // compiles the programs on the first frame); each ends as soon as what it waits for is there.
    auto shows = [&](std::uint32_t left, std::uint32_t right) {
        return testing::eventually(
            [&] {
                // Redrawn before each look so fresh frames keep arriving for the capture.
                draw(d, game);
                // With the window at (30, 40) and sized 160x120, (31, 41) is one pixel into the
                // left bar and (188, 158) one pixel in from the right bar's bottom-right corner.
                return near(screen_pixel(d, 31, 41), left) && near(screen_pixel(d, 188, 158), right);
            },
            15s);
    };
    ASSERT_TRUE(testing::eventually(
        [&] {
            draw(d, game);
            std::lock_guard lock(mutex);
            return !reports.empty();
        },
        30s));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], ShadersStatus::running());
    }
    ASSERT_TRUE(testing::eventually(
        [&] {
            draw(d, game);
            const auto w = overlay_window(d);
            XWindowAttributes shown;
            return w && XGetWindowAttributes(d, *w, &shown) && shown.map_state == IsViewable;
        },
        15s));
    EXPECT_TRUE(shows(kLeft, kRight));
    const auto window = overlay_window(d);
    ASSERT_TRUE(window);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(d, *window, &a));
    EXPECT_EQ(a.x, 30);
    EXPECT_EQ(a.y, 40);
    EXPECT_EQ(a.width, 160);
    EXPECT_EQ(a.height, 120);
    EXPECT_EQ(a.map_state, IsViewable);

    // A new look reaches the next frames: exposure 1 doubles and clamps.
    config::ShaderParams brighter;
    brighter.exposure = 1;
    params.set(brighter);
    // 0x40 doubles to 0x80, while 0xC8 doubles past 0xFF and clamps to white.
    EXPECT_TRUE(shows(0x808080, 0xFFFFFF));

    stop = true;
    pipeline.join();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result) << result->error().text;
    // A clean stop returns success and leaves no overlay window behind.
    EXPECT_FALSE(overlay_window(d));
}

TEST(X11ShaderOverlay, EndsWithoutAnErrorWhenTheWindowGoes) {
    testing::XServer server;
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    Display* d = server.display();
    const Window game = server.make_window(0, 0, 0, 64, 64, true);
    auto overlay = make_x11_shader_overlay(server.name(), util::system_clock());
    std::atomic<bool> stop{false};
    ShaderParamCell params{config::ShaderParams{}};
    std::atomic<bool> running{false};
    PipelineRun run{stop, params, [&](ShadersStatus) { running = true; }};
    std::optional<tl::expected<void, ShadeError>> result;
    std::jthread pipeline([&] { result = overlay->run_pipeline(game, run); });
    // Gone once the capture is set up (a window gone during the set-up is a set-up error).
    EXPECT_TRUE(testing::eventually([&] { return running.load(); }, 30s));
    // Destroyed through the test's connection and synced so the server acts on it; the pipeline
    // then ends with success rather than an error.
    XDestroyWindow(d, game);
    XSync(d, False);
    pipeline.join();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result) << result->error().text;
}

// Draws into the game's window from a connection of its own until it ends, as a game presents
// frames: each fill is a frame for the capture.
class GameDrawer {
public:
    // Opens its own connection inside the thread and never touches the test's Display; if the
    // display can't be opened, nothing is drawn.
    GameDrawer(const std::string& display, Window game)
        : thread_([this, display, game](std::stop_token stop) {
              Display* d = XOpenDisplay(display.c_str());
              if (!d) return;
              GC gc = XCreateGC(d, game, 0, nullptr);
              for (unsigned long frame = 0; !stop.stop_requested(); ++frame) {
                  XSetForeground(d, gc, frame % 2 ? kLeft : kRight);
                  // A 2048-pixel square covers the window at every size the tests give it. Colours
                  // alternate on each fill, every 30 ms, so each fill changes the picture.
                  XFillRectangle(d, game, gc, 0, 0, 2048, 2048);
                  XSync(d, False);
                  std::this_thread::sleep_for(30ms);
              }
              XFreeGC(d, gc);
              XCloseDisplay(d);
          }) {}

private:
    // A jthread, whose destructor requests stop and joins, ending the loop when the drawer goes
    // out of scope.
    std::jthread thread_;
};

// One pipeline on its own thread, stopped and joined when it goes.
struct RunningOverlay {
    // run refers to stop and params, which are declared before it and already built. thread is
    // declared last, so the pipeline starts only after run and result exist.
    RunningOverlay(ShaderOverlayPlatform& overlay, Window game)
        : run{stop, params, [](ShadersStatus) {}},
          thread([this, &overlay, game] { result = overlay.run_pipeline(game, run); }) {}
    ~RunningOverlay() { end(); }
    // After a join, joinable is false, so the destructor's second call only sets the flag again.
    void end() {
        stop = true;
        if (thread.joinable()) thread.join();
    }

    std::atomic<bool> stop{false};
    ShaderParamCell params{config::ShaderParams{}};
    PipelineRun run;
    std::optional<tl::expected<void, ShadeError>> result;
    // A plain std::thread, so end() must join it before the members it uses are destroyed.
    std::thread thread;
};

std::string faults_of(const testing::OverlayWatcher& watcher) {
    std::string out;
    for (const auto& fault : watcher.faults()) out += fault + "\n";
    return out;
}

// Each start makes the overlay at the screen's corner with a size of its own; whatever the order
// in which its geometry and its mapping reach the server, it is first seen over the game.
TEST(X11ShaderOverlay, IsOnlyEverMappedOverTheGameWindow) {
    testing::XServer server;
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    const Window game = server.make_window(0, 200, 150, 480, 320, true);
    GameDrawer drawer(server.name(), game);
    testing::OverlayWatcher watcher(server.name(), game);
    auto overlay = make_x11_shader_overlay(server.name(), util::system_clock());
    constexpr int kStarts = 6;
    for (int start = 0; start < kStarts; ++start) {
        RunningOverlay running(*overlay, game);
        ASSERT_TRUE(watcher.read_until([&] { return watcher.overlay_mapped(); })) << "start " << start;
        // Mapped at once over the game, and still there once it has settled.
        EXPECT_TRUE(watcher.overlay_over_game()) << "start " << start << "\n" << faults_of(watcher);
        running.end();
        ASSERT_TRUE(running.result);
        EXPECT_TRUE(*running.result) << running.result->error().text;
        // Waits for the overlay to be gone before the next start, so each start's overlay is
        // counted on its own.
        ASSERT_TRUE(watcher.read_until([&] { return !watcher.overlay(); })) << "start " << start;
    }
    // One overlay made and mapped per start; a second map within any run would push these counts
    // past kStarts.
    EXPECT_EQ(watcher.overlays_made(), kStarts);
    EXPECT_EQ(watcher.overlay_maps(), kStarts);
    EXPECT_TRUE(watcher.faults().empty()) << faults_of(watcher);
}

// What a window manager does to the game's window, one step after another; after each the
// overlay stands over the game or is hidden, and it is never seen anywhere else on the way.
TEST(X11ShaderOverlay, FollowsTheGameWindowAndHidesWithIt) {
    testing::XServer server;
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    Display* d = server.display();
    const Window game = server.make_window(0, 200, 150, 480, 320, true);
    GameDrawer drawer(server.name(), game);
    testing::OverlayWatcher watcher(server.name(), game);
    // A 700x500 window used later as a frame the game is reparented into.
    const Window frame = server.make_window(0, 60, 40, 700, 500, false);
    watcher.own(frame);
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    const Atom net_wm_state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
    const auto set_wm_state = [&](long state) {
        // WM_STATE holds the state and an icon window, here None, as two 32-bit items.
        const long value[2] = {state, None};
        XChangeProperty(d, game, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(value),
                        2);
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        bool shown;  // whether the game can be seen afterwards
    };
    const std::vector<Step> steps = {
        {"moved", [&] { XMoveWindow(d, game, 320, 210); }, true},
        {"resized", [&] { XResizeWindow(d, game, 400, 260); }, true},
        {"moved and resized at once", [&] { XMoveResizeWindow(d, game, 10, 20, 560, 360); }, true},
        {"unmapped", [&] { XUnmapWindow(d, game); }, false},
        {"moved while unmapped", [&] { XMoveWindow(d, game, 150, 100); }, false},
        {"mapped again", [&] { XMapWindow(d, game); }, true},
        {"minimised", [&] {
             // The iconic state is set before the unmap, so the unmap is seen with the window
             // already marked minimised.
             set_wm_state(IconicState);
             XUnmapWindow(d, game);
         }, false},
        {"restored", [&] {
             set_wm_state(NormalState);
             XMapWindow(d, game);
         }, true},
        {"hidden while mapped", [&] {
             // _NET_WM_STATE holding only the hidden atom marks the game hidden while it stays
             // mapped.
             const long value = static_cast<long>(hidden);
             XChangeProperty(d, game, net_wm_state, XA_ATOM, 32, PropModeReplace,
                             reinterpret_cast<const unsigned char*>(&value), 1);
         }, false},
        {"no longer hidden", [&] { XDeleteProperty(d, game, net_wm_state); }, true},
        {"taken into a frame", [&] {
             XMapWindow(d, frame);
             XReparentWindow(d, game, frame, 8, 30);
             XMapWindow(d, game);
         }, true},
        {"frame moved", [&] { XMoveWindow(d, frame, 120, 90); }, true},
        {"frame unmapped", [&] { XUnmapWindow(d, frame); }, false},
        {"frame mapped", [&] { XMapWindow(d, frame); }, true},
        {"back out of the frame", [&] {
             XReparentWindow(d, game, DefaultRootWindow(d), 240, 160);
             XMapWindow(d, game);
         }, true},
    };

    auto overlay = make_x11_shader_overlay(server.name(), util::system_clock());
    RunningOverlay running(*overlay, game);
    // The steps start only once the overlay is over the game, so each begins from a shown overlay.
    ASSERT_TRUE(watcher.read_until([&] { return watcher.overlay_over_game(); })) << faults_of(watcher);
    for (const auto& step : steps) {
        step.act();
        XSync(d, False);
        // For a shown step the overlay must stand over the game; for a hidden step neither the
        // game nor the overlay may be seen.
        const bool settled = watcher.read_until([&] {
            return step.shown ? watcher.overlay_over_game() : !watcher.game_shown() && !watcher.overlay_mapped();
        });
        EXPECT_TRUE(settled) << step.name;
        EXPECT_EQ(watcher.game_shown(), step.shown) << step.name;
    }
    running.end();
    ASSERT_TRUE(running.result);
    EXPECT_TRUE(*running.result) << running.result->error().text;
    // One overlay window serves every hide and show across all the steps.
    EXPECT_EQ(watcher.overlays_made(), 1);
    EXPECT_TRUE(watcher.faults().empty()) << faults_of(watcher);
}

TEST(X11ShaderOverlay, WithoutGlxTheOpenGlStepFails) {
    // The server is started with GLX turned off, so the pipeline fails at its OpenGL step.
    testing::XServer server({"-extension", "GLX"});
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    const Window game = server.make_window(0, 0, 0, 64, 64, true);
    auto overlay = make_x11_shader_overlay(server.name(), util::system_clock());
    std::atomic<bool> stop{false};
    ShaderParamCell params{config::ShaderParams{}};
    PipelineRun run{stop, params, [](ShadersStatus) {}};
    auto result = overlay->run_pipeline(game, run);
    ASSERT_FALSE(result);
    // rfind from position 0 matches only at the start, so this checks that the text begins with
    // the OpenGL label.
    EXPECT_EQ(result.error().text.rfind("OpenGL: ", 0), 0u) << result.error().text;
}

}  // namespace
}  // namespace corvyn::shade
