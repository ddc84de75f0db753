// GoogleTest and the settings before Xlib, whose None and Bool macros clash with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "config/settings.h"
#include "shade/colour_look_reference.h"

#include "platform/linux/gl_look_renderer.h"
#include "support/x_server.h"

#include <X11/Xutil.h>

namespace corvyn::platform {
namespace {

using testing::XServer;

// llvmpipe (when GALLIUM_DRIVER asks for it) filters 8-bit textures in 8-bit fixed point unless
// told otherwise; a strong look (exposure, contrast and saturation together gain up to about 12
// times) magnifies that rounding past one step, so the comparisons ask the driver to filter in
// float, as the reference does. It is read once, when the driver first loads in the process.
void filter_in_float() { setenv("GALLIVM_PERF", "no_aos_sampling", 0); }

// A captured window of noise as the capture holds it: BGRA rows with `pad` spare bytes each.
struct Capture {
    std::vector<std::uint8_t> bgra;
    mods::RgbaImage rgba;
    CapturedFrame frame;
};

Capture random_capture(std::uint32_t w, std::uint32_t h, std::size_t pad, std::mt19937& random) {
    Capture c;
    c.rgba = mods::RgbaImage(w, h);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& v : c.rgba.pixels) v = static_cast<std::uint8_t>(byte(random));
    const std::size_t stride = std::size_t{w} * 4 + pad;
    c.bgra.assign(stride * h, 0xcd);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = c.rgba.at(x, y);
            std::uint8_t* q = &c.bgra[y * stride + x * 4];
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
        }
    c.frame = {c.bgra.data(), w, h, stride, PixelOrder::Bgra};
    return c;
}

config::ShaderParams random_look(std::mt19937& random) {
    std::uniform_real_distribution<float> any(-1.2f, 2.2f);
    std::bernoulli_distribution off(0.3);
    config::ShaderParams p{any(random), any(random), any(random), any(random), any(random),
                           any(random), any(random), any(random), any(random), any(random)};
    if (off(random)) p.sharpen = 0;
    if (off(random)) p.bloom = 0;
    if (off(random)) p.tonemap = 0;
    return config::clamp_shader_params(p);
}

// The largest difference of any colour channel; alpha must be opaque.
int largest_difference(const mods::RgbaImage& a, const mods::RgbaImage& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.pixels.size() != b.pixels.size()) return 256;
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 == 3) {
            EXPECT_EQ(a.pixels[i], 255);
            continue;
        }
        worst = std::max(worst, std::abs(int{a.pixels[i]} - int{b.pixels[i]}));
    }
    return worst;
}

TEST(GlLookRenderer, DrawsWhatTheReferenceComputes) {
    filter_in_float();
    XServer server;
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    auto renderer = GlLookRenderer::create_offscreen(server.display());
    ASSERT_TRUE(renderer) << renderer.error().text;
    SCOPED_TRACE((*renderer)->description());
    std::mt19937 random(20261214);
    // Captures of different sizes, one after another, so the texture and target are re-created.
    const struct {
        std::uint32_t w, h;
        std::size_t pad;
        std::int32_t ox, oy, cw, ch;
    } frames[] = {{97, 71, 0, 9, 7, 80, 60}, {64, 64, 12, 0, 0, 64, 64}, {130, 90, 4, 3, 25, 120, 61}};
    for (const auto& f : frames) {
        const Capture capture = random_capture(f.w, f.h, f.pad, random);
        for (int look = 0; look < 10; ++look) {
            const auto k = shade::make_shader_constants(f.w, f.h, f.ox, f.oy, f.cw, f.ch, random_look(random));
            const auto cw = static_cast<std::uint32_t>(f.cw), ch = static_cast<std::uint32_t>(f.ch);
            auto drawn = (*renderer)->render(capture.frame, k, cw, ch);
            ASSERT_TRUE(drawn) << drawn.error().text;
            auto picture = (*renderer)->read_back();
            ASSERT_TRUE(picture) << picture.error().text;
            const auto expected = shade::shade_image(shade::source_of(capture.rgba), k, cw, ch);
            EXPECT_LE(largest_difference(*picture, expected), 1) << f.w << "x" << f.h << " look " << look;
        }
    }
}

// The built-in looks are mild enough for the driver's own 8-bit filtering too. Run on its own (as
// CTest runs each test) this checks that path; after a test above in the same process, the float one.
TEST(GlLookRenderer, TheBuiltInLooksMatchTheReference) {
    XServer server;
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    auto renderer = GlLookRenderer::create_offscreen(server.display());
    ASSERT_TRUE(renderer) << renderer.error().text;
    SCOPED_TRACE((*renderer)->description());
    std::mt19937 random(31);
    const Capture capture = random_capture(97, 71, 0, random);
    for (const auto& look : config::kShaderLooks) {
        const auto k = shade::make_shader_constants(97, 71, 9, 7, 80, 60, look.params);
        auto drawn = (*renderer)->render(capture.frame, k, 80, 60);
        ASSERT_TRUE(drawn) << drawn.error().text;
        auto picture = (*renderer)->read_back();
        ASSERT_TRUE(picture) << picture.error().text;
        EXPECT_LE(largest_difference(*picture, shade::shade_image(shade::source_of(capture.rgba), k, 80, 60)), 1)
            << look.id;
    }
}

TEST(GlLookRenderer, PresentsIntoAWindow) {
    XServer server;
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    Display* d = server.display();
    auto visual = GlLookRenderer::window_visual(d, DefaultScreen(d));
    ASSERT_TRUE(visual);
    XSetWindowAttributes attributes{};
    attributes.colormap = XCreateColormap(d, DefaultRootWindow(d), visual->visual, AllocNone);
    const Window window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 120, 70, 0, visual->depth, InputOutput,
                                        visual->visual, CWColormap, &attributes);
    XMapWindow(d, window);
    XSync(d, False);
    auto renderer = GlLookRenderer::create_for_window(d, window);
    ASSERT_TRUE(renderer) << renderer.error().text;
    SCOPED_TRACE((*renderer)->description());
    std::mt19937 random(7);
    const Capture capture = random_capture(136, 100, 0, random);
    const auto k = shade::make_shader_constants(136, 100, 8, 26, 120, 70, config::kShaderLooks[1].params);
    for (int frame = 0; frame < 2; ++frame) {
        auto drawn = (*renderer)->draw(capture.frame, k, 120, 70);
        ASSERT_TRUE(drawn) << drawn.error().text;
        auto picture = (*renderer)->read_back();
        ASSERT_TRUE(picture) << picture.error().text;
        EXPECT_LE(largest_difference(*picture, shade::shade_image(shade::source_of(capture.rgba), k, 120, 70)), 1);
        auto shown = (*renderer)->present();
        ASSERT_TRUE(shown) << shown.error().text;
    }
    // The window shows the drawn picture after the swap.
    XImage* image = XGetImage(d, window, 0, 0, 120, 70, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    const auto expected = shade::shade_image(shade::source_of(capture.rgba), k, 120, 70);
    int worst = 0;
    for (int y = 0; y < 70; y += 7)
        for (int x = 0; x < 120; x += 11) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const std::uint8_t* e = expected.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            worst = std::max({worst, std::abs(static_cast<int>((pixel >> 16) & 0xff) - e[0]),
                              std::abs(static_cast<int>((pixel >> 8) & 0xff) - e[1]),
                              std::abs(static_cast<int>(pixel & 0xff) - e[2])});
        }
    XDestroyImage(image);
    EXPECT_LE(worst, 1);
    renderer->reset();
    XDestroyWindow(d, window);
    XFreeColormap(d, attributes.colormap);
}

TEST(GlLookRenderer, NoGlxIsAnOpenGLError) {
    XServer server({"-extension", "GLX"});
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    auto offscreen = GlLookRenderer::create_offscreen(server.display());
    ASSERT_FALSE(offscreen);
    EXPECT_EQ(offscreen.error().text, "OpenGL: the X server has no GLX 1.3");
    EXPECT_FALSE(GlLookRenderer::window_visual(server.display(), 0));
    const Window window = server.make_window(0, 0, 0, 50, 50, true);
    auto windowed = GlLookRenderer::create_for_window(server.display(), window);
    ASSERT_FALSE(windowed);
    EXPECT_TRUE(windowed.error().text.starts_with("OpenGL: ")) << windowed.error().text;
}

TEST(GlLookRenderer, RefusesFramesWithoutUsablePixels) {
    XServer server;
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    auto renderer = GlLookRenderer::create_offscreen(server.display());
    ASSERT_TRUE(renderer) << renderer.error().text;
    std::vector<std::uint8_t> bytes(64 * 4, 0);
    const shade::ShaderConstants k;
    const CapturedFrame cases[] = {
        {nullptr, 8, 8, 32, PixelOrder::Rgba},
        {bytes.data(), 8, 8, 30, PixelOrder::Rgba},  // not a whole number of pixels
        {bytes.data(), 8, 8, 16, PixelOrder::Rgba},  // shorter than a row
        {bytes.data(), 0, 8, 32, PixelOrder::Rgba},
    };
    for (const auto& frame : cases) {
        auto drawn = (*renderer)->draw(frame, k, 8, 8);
        ASSERT_FALSE(drawn);
        EXPECT_FALSE(drawn.error().context_lost);
        EXPECT_TRUE(drawn.error().text.starts_with("frame copy: ")) << drawn.error().text;
    }
    auto empty_target = (*renderer)->draw({bytes.data(), 8, 8, 32, PixelOrder::Rgba}, k, 0, 8);
    ASSERT_FALSE(empty_target);
    // Nothing was drawn, so there is nothing to read.
    EXPECT_FALSE((*renderer)->read_back());
}

}  // namespace
}  // namespace corvyn::platform
