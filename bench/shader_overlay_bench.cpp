// The shader overlay's own cost for one 1920 x 1080 frame on a private X server: the MIT-SHM
// copy of the game's composite pixmap, the upload and present (drawn onto a 1 x 1 target, so
// the look's per-pixel work is left out), and, for comparison, the whole frame through the look
// with the renderer's drawing at full size.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <optional>

#include "config/settings.h"
#include "shade/shader_constants.h"
// Xlib's macros (Bool, None) come last: the settings' JSON layer uses those names.
#include "platform/linux/gl_look_renderer.h"
#include "platform/linux/x11_window_copy.h"
#include "support/x_server.h"

namespace {

// Timed on llvmpipe, the driver a machine without a GPU driver draws with; the tests' X server
// would otherwise pick softpipe.
[[maybe_unused]] const bool kOnLlvmpipe = setenv("GALLIUM_DRIVER", "llvmpipe", 0) == 0;

using namespace corvyn;

constexpr int kWidth = 1920, kHeight = 1080;

struct Scene {
    Scene() {
        if (!server.display()) return;
        Display* d = server.display();
        game = server.make_window(4321, 0, 0, kWidth, kHeight, true);
        GC gc = XCreateGC(d, game, 0, nullptr);
        for (int bar = 0; bar < 16; ++bar) {
            XSetForeground(d, gc, 0x10A060u * static_cast<unsigned>(bar + 1) & 0xFFFFFF);
            XFillRectangle(d, game, gc, bar * kWidth / 16, 0, kWidth / 16, kHeight);
        }
        XFreeGC(d, gc);
        XSync(d, False);
        copy.emplace(d, game);
        (void)copy->copy();
        if (copy->copy() != platform::X11WindowCopy::Result::Copied) copy.reset();
    }
    platform::CapturedFrame frame() const {
        const XImage* image = copy->image();
        platform::CapturedFrame f;
        f.pixels = reinterpret_cast<const std::uint8_t*>(image->data);
        f.width = static_cast<std::uint32_t>(image->width);
        f.height = static_cast<std::uint32_t>(image->height);
        f.stride = static_cast<std::size_t>(image->bytes_per_line);
        f.order = platform::PixelOrder::Bgra;
        return f;
    }
    // The overlay's window in the renderer's visual.
    std::optional<Window> overlay_window(int width, int height) {
        Display* d = server.display();
        auto visual = platform::GlLookRenderer::window_visual(d, DefaultScreen(d));
        if (!visual) return std::nullopt;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.colormap = XCreateColormap(d, DefaultRootWindow(d), visual->visual, AllocNone);
        Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, visual->depth, InputOutput, visual->visual,
                                 CWOverrideRedirect | CWColormap, &a);
        XMapWindow(d, w);
        XSync(d, False);
        return w;
    }

    testing::XServer server;
    Window game = None;
    std::optional<platform::X11WindowCopy> copy;
};

void BM_OverlayFrameCopy(benchmark::State& state) {
    Scene scene;
    if (!scene.copy) {
        state.SkipWithError("no X server with Composite and MIT-SHM");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(scene.copy->copy());
}

// Copy, upload and present; the look is drawn on `width` x `height` pixels.
void run_frames(benchmark::State& state, int width, int height) {
    Scene scene;
    if (!scene.copy) {
        state.SkipWithError("no X server with Composite and MIT-SHM");
        return;
    }
    auto overlay = scene.overlay_window(width, height);
    if (!overlay) {
        state.SkipWithError("no GLX visual");
        return;
    }
    auto renderer = platform::GlLookRenderer::create_for_window(scene.server.display(), *overlay);
    if (!renderer) {
        state.SkipWithError(renderer.error().text.c_str());
        return;
    }
    const auto constants = shade::make_shader_constants(kWidth, kHeight, 0, 0, width, height, config::ShaderParams{});
    double failed = 0;
    for (auto _ : state) {
        scene.copy->copy();
        auto drawn = (*renderer)->render(scene.frame(), constants, static_cast<std::uint32_t>(width),
                                         static_cast<std::uint32_t>(height));
        if (!drawn) ++failed;
    }
    // Frames the renderer refused (a benchmark can't be cut short between repetitions).
    state.counters["failed"] = failed;
}

// The frame's own work besides the draw: copy, upload of 1920 x 1080, present.
void BM_OverlayFrameCopyUploadPresent(benchmark::State& state) { run_frames(state, 1, 1); }
// The whole frame with llvmpipe drawing the neutral look over 1920 x 1080.
void BM_OverlayWholeFrame(benchmark::State& state) { run_frames(state, kWidth, kHeight); }

BENCHMARK(BM_OverlayFrameCopy)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_OverlayFrameCopyUploadPresent)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_OverlayWholeFrame)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();

}  // namespace
