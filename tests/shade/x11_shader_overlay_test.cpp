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

#include <X11/Xutil.h>

namespace corvyn::shade {
namespace {

using namespace std::chrono_literals;

constexpr unsigned long kLeft = 0x404040, kRight = 0xC8C8C8;

void draw(Display* d, Window w) {
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, kLeft);
    XFillRectangle(d, w, gc, 0, 0, 80, 120);
    XSetForeground(d, gc, kRight);
    XFillRectangle(d, w, gc, 80, 0, 80, 120);
    XFreeGC(d, gc);
    XSync(d, False);
}

std::uint32_t screen_pixel(Display* d, int x, int y) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xFFFFFFFF;
    const auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
}

bool near(std::uint32_t got, std::uint32_t want) {
    for (int shift : {16, 8, 0})
        if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 1) return false;
    return true;
}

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
    std::jthread pipeline([&] { result = overlay->run_pipeline(game, run); });
    struct Stop {
        std::atomic<bool>& flag;
        ~Stop() { flag = true; }
    } stop_at_end{stop};

    // Frames keep coming while the test looks. The waits are long for a busy machine (the driver
    // compiles the programs on the first frame); each ends as soon as what it waits for is there.
    auto shows = [&](std::uint32_t left, std::uint32_t right) {
        return testing::eventually(
            [&] {
                draw(d, game);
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
    EXPECT_TRUE(shows(0x808080, 0xFFFFFF));

    stop = true;
    pipeline.join();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result) << result->error().text;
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
    XDestroyWindow(d, game);
    XSync(d, False);
    pipeline.join();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result) << result->error().text;
}

TEST(X11ShaderOverlay, WithoutGlxTheOpenGlStepFails) {
    testing::XServer server({"-extension", "GLX"});
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    const Window game = server.make_window(0, 0, 0, 64, 64, true);
    auto overlay = make_x11_shader_overlay(server.name(), util::system_clock());
    std::atomic<bool> stop{false};
    ShaderParamCell params{config::ShaderParams{}};
    PipelineRun run{stop, params, [](ShadersStatus) {}};
    auto result = overlay->run_pipeline(game, run);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text.rfind("OpenGL: ", 0), 0u) << result.error().text;
}

}  // namespace
}  // namespace corvyn::shade
