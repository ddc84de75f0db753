/*
 * Tests copying one window's pixels from an X server. The copy must show the whole window even
 * with another window over it. It must report a new size on the first frame and after a resize,
 * and report nothing to copy while the window is unmapped. A second test checks that each missing
 * extension the copy needs is named.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "platform/linux/x11_window_copy.h"
#include "support/x_server.h"

namespace corvyn::platform {
namespace {

// The pixel at (x, y) of a copy as 0xRRGGBB.
std::uint32_t pixel(const XImage* image, int x, int y) {
    // Rows are bytes_per_line apart, which can exceed width times 4. Each pixel takes 4 bytes
    // holding blue, green and red first, so 0x123456 is stored as 56 34 12.
    const auto* row = reinterpret_cast<const std::uint8_t*>(image->data) + static_cast<size_t>(y) * image->bytes_per_line;
    const std::uint8_t* p = row + static_cast<size_t>(x) * 4;
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

void fill(Display* d, Window w, unsigned long colour, int x, int y, unsigned width, unsigned height) {
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, colour);
    XFillRectangle(d, w, gc, x, y, width, height);
    XFreeGC(d, gc);
    // Syncing makes the drawing reach the server before the test copies the window.
    XSync(d, False);
}

TEST(X11WindowCopy, CopiesTheWholeWindowEvenUnderAnother) {
    testing::XServer server;
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    Display* d = server.display();
    ASSERT_EQ(missing_capture_extension(d), std::nullopt);
    Window game = server.make_window(1234, 10, 20, 200, 100, true);
    X11WindowCopy copy(d, game);
    fill(d, game, 0x123456, 0, 0, 100, 100);
    fill(d, game, 0xC80040, 100, 0, 100, 100);
    // A window over half of it changes nothing in the copy.
    Window cover = server.make_window(0, 0, 0, 120, 200, true);
    XRaiseWindow(d, cover);
    XSync(d, False);

    EXPECT_EQ(copy.copy(), X11WindowCopy::Result::NewSize);  // the first frame makes the image
    // The first call only sized the image, so this is the first call to give pixels. The cover
    // hides the left part of the window on screen, yet both halves must still read as drawn.
    ASSERT_EQ(copy.copy(), X11WindowCopy::Result::Copied);
    ASSERT_TRUE(copy.image());
    EXPECT_EQ(copy.image()->width, 200);
    EXPECT_EQ(copy.image()->height, 100);
    EXPECT_EQ(pixel(copy.image(), 0, 0), 0x123456u);
    EXPECT_EQ(pixel(copy.image(), 99, 99), 0x123456u);
    EXPECT_EQ(pixel(copy.image(), 100, 0), 0xC80040u);
    EXPECT_EQ(pixel(copy.image(), 199, 99), 0xC80040u);

    // A new size: that frame is dropped, the next one has the new size.
    XResizeWindow(d, game, 300, 150);
    fill(d, game, 0x00FF00, 0, 0, 300, 150);
    copy.renamed();
    // The size changed from 200x100 to 300x150, so after renamed() this frame is dropped as
    // NewSize.
    EXPECT_EQ(copy.copy(), X11WindowCopy::Result::NewSize);
    ASSERT_EQ(copy.copy(), X11WindowCopy::Result::Copied);
    EXPECT_EQ(copy.image()->width, 300);
    EXPECT_EQ(pixel(copy.image(), 299, 149), 0x00FF00u);

    // Unmapped or gone: nothing to copy.
    XUnmapWindow(d, game);
    XSync(d, False);
    // An unmapped window has nothing on the server to copy.
    EXPECT_EQ(copy.copy(), X11WindowCopy::Result::Unavailable);
    XMapWindow(d, game);
    XSync(d, False);
    copy.renamed();
    fill(d, game, 0x0000FF, 0, 0, 300, 150);
    // The remapped window kept its 300x150 size, so after renamed() the first copy is Copied
    // rather than NewSize.
    ASSERT_EQ(copy.copy(), X11WindowCopy::Result::Copied);
    EXPECT_EQ(pixel(copy.image(), 5, 5), 0x0000FFu);
}

TEST(X11WindowCopy, NamesWhatTheDisplayLacks) {
    struct Case {
        const char* extension;
        const char* missing;
    };
    for (const Case c : {Case{"Composite", "the display has no Composite extension"},
                         Case{"DAMAGE", "the display has no DAMAGE extension"},
                         Case{"MIT-SHM", "the display has no MIT-SHM extension"}}) {
        // Each server starts without one extension, and the answer must name exactly that one. A
        // server that can't start skips the whole test.
        testing::XServer server({"-extension", c.extension});
        if (!server.display()) GTEST_SKIP() << "no X server could be started";
        EXPECT_EQ(missing_capture_extension(server.display()), std::optional<std::string>(c.missing));
    }
}

}  // namespace
}  // namespace corvyn::platform
