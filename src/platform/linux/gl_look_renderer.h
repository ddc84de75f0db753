#pragma once

// The colour look drawn with OpenGL 3.3 (core profile) through GLX: a captured frame goes into a
// texture, the look's programs draw it onto a window (or, offscreen, into a framebuffer of the
// renderer's own) and the result is presented. Internal to the Linux platform code.
//
// A renderer's context is current on one thread at a time: the one that created it, until
// release_current(); another thread calls make_current() first. The Display is the caller's and
// is used only on the thread that draws.

#include <X11/Xlib.h>

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/colour_look.h"
#include "util/image.h"

namespace corvyn::platform {

// Set-up errors read "OpenGL: ..." for the context and "<step>: <GL's text>" for the rest; a
// drawing error skips only that frame unless the context was lost, which ends the pipeline.
struct GlLookError {
    std::string text;
    bool context_lost = false;
};

enum class PixelOrder { Bgra, Rgba };

// One captured frame as the capture holds it (an XImage of a 24- or 32-bit window is BGRA);
// alpha is not read. `stride` is a multiple of 4 and at least width * 4.
struct CapturedFrame {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    PixelOrder order = PixelOrder::Bgra;
};

// What a window needs to be drawn into by a renderer: create it with this visual and depth (and
// a colormap of that visual).
struct GlWindowVisual {
    Visual* visual = nullptr;
    int depth = 0;
    VisualID id = 0;
};

class GlLookRenderer {
public:
    // The visual for windows of `screen`, or none when the display has no GLX or no suitable
    // double-buffered RGBA configuration.
    static std::optional<GlWindowVisual> window_visual(Display* display, int screen);

    // A renderer presenting into `window` (swap interval 0). The window's visual must be one
    // window_visual() accepts.
    static tl::expected<std::unique_ptr<GlLookRenderer>, GlLookError> create_for_window(Display* display,
                                                                                       Window window);
    // A renderer that draws into a framebuffer of its own: nothing shows (tests, measurements).
    static tl::expected<std::unique_ptr<GlLookRenderer>, GlLookError> create_offscreen(Display* display);

    ~GlLookRenderer();
    GlLookRenderer(const GlLookRenderer&) = delete;
    GlLookRenderer& operator=(const GlLookRenderer&) = delete;

    bool make_current();
    void release_current();

    // Uploads the frame, sets the constants and draws the look over a `width` x `height` target
    // (the client area's size; the window should have that size). The texture and the offscreen
    // target are re-created only when their sizes change.
    tl::expected<void, GlLookError> draw(const CapturedFrame& frame, const ShaderConstants& constants,
                                         std::uint32_t width, std::uint32_t height);
    // Shows what draw() drew: a buffer swap on a window, a flush offscreen.
    tl::expected<void, GlLookError> present();
    // draw() then present().
    tl::expected<void, GlLookError> render(const CapturedFrame& frame, const ShaderConstants& constants,
                                           std::uint32_t width, std::uint32_t height);
    // The pixels the last draw() drew, top row first (on a window: call it before present()).
    tl::expected<util::RgbaImage, GlLookError> read_back();

    // GL's renderer and version strings, for reports.
    const std::string& description() const { return description_; }

    struct State;

private:
    explicit GlLookRenderer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    std::string description_;
};

}  // namespace corvyn::platform
