// The colour look at 1920x1080: the processor's reference for one frame, and the whole frame on
// the GPU driver (llvmpipe on Xvfb here): upload, draw and read back offscreen, or upload, draw
// and swap on a window. The upload alone is the capture path's own share besides the draw.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <random>

#include "config/settings.h"
#include "platform/linux/gl_look_renderer.h"
#include "shade/colour_look_reference.h"
#include "support/x_server.h"

namespace {

// Timed on llvmpipe, the driver a machine without a GPU driver draws with; the tests' X server
// would otherwise pick softpipe.
[[maybe_unused]] const bool kOnLlvmpipe = setenv("GALLIUM_DRIVER", "llvmpipe", 0) == 0;

using namespace corvyn;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// A captured window: the client area plus a frame of 8 pixels and a 31-pixel title bar.
struct Frame {
    std::uint32_t width = kWidth + 16;
    std::uint32_t height = kHeight + 39;
    mods::RgbaImage pixels{width, height};
    Frame() {
        std::mt19937 random(5);
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto& v : pixels.pixels) v = static_cast<std::uint8_t>(byte(random));
    }
    platform::CapturedFrame captured() const {
        return {pixels.pixels.data(), width, height, std::size_t{width} * 4, platform::PixelOrder::Bgra};
    }
    shade::ShaderConstants constants() const {
        // Cinematic: bloom, tone mapping and vignette, the costliest built-in look.
        return shade::make_shader_constants(width, height, 8, 31, kWidth, kHeight, config::kShaderLooks[1].params);
    }
};

const Frame& frame() {
    static const Frame f;
    return f;
}

void BM_ColourLookCpuReference(benchmark::State& state) {
    const auto source = shade::source_of(frame().pixels);
    const auto k = frame().constants();
    for (auto _ : state) benchmark::DoNotOptimize(shade::shade_image(source, k, kWidth, kHeight));
}

void BM_ColourLookGl(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));  // 0 upload only, 1 offscreen + read back, 2 window + swap
    testing::XServer server;
    if (!server.display()) {
        state.SkipWithError("no X server");
        return;
    }
    Display* d = server.display();
    Window window = None;
    tl::expected<std::unique_ptr<platform::GlLookRenderer>, platform::GlLookError> renderer;
    if (mode == 2) {
        auto visual = platform::GlLookRenderer::window_visual(d, DefaultScreen(d));
        if (!visual) {
            state.SkipWithError("no GLX visual");
            return;
        }
        XSetWindowAttributes attributes{};
        attributes.colormap = XCreateColormap(d, DefaultRootWindow(d), visual->visual, AllocNone);
        window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, kWidth, kHeight, 0, visual->depth, InputOutput,
                               visual->visual, CWColormap, &attributes);
        XMapWindow(d, window);
        XSync(d, False);
        renderer = platform::GlLookRenderer::create_for_window(d, window);
    } else {
        renderer = platform::GlLookRenderer::create_offscreen(d);
    }
    if (!renderer) {
        state.SkipWithError(renderer.error().text.c_str());
        return;
    }
    auto& r = **renderer;
    const auto captured = frame().captured();
    const auto k = frame().constants();
    // Zero looks cost one read a pixel: the upload alone is measured with the neutral look on a
    // tiny target.
    const auto neutral = shade::make_shader_constants(captured.width, captured.height, 8, 31, 1, 1, {});
    for (auto _ : state) {
        if (mode == 0) {
            if (!r.draw(captured, neutral, 1, 1) || !r.read_back()) state.SkipWithError("draw failed");
        } else if (mode == 1) {
            if (!r.draw(captured, k, kWidth, kHeight)) state.SkipWithError("draw failed");
            benchmark::DoNotOptimize(r.read_back());
        } else {
            // The swap copies the finished picture to the window, so it waits for the drawing.
            if (!r.render(captured, k, kWidth, kHeight)) state.SkipWithError("render failed");
        }
    }
    state.SetLabel(r.description());
    renderer->reset();
    if (window) XDestroyWindow(d, window);
}

}  // namespace

BENCHMARK(BM_ColourLookCpuReference)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_ColourLookGl)->ArgName("upload_offscreen_window")->Arg(0)->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->DisplayAggregatesOnly(true);
