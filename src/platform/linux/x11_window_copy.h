#pragma once

// A copy of another program's window as the X server composites it: the window is redirected
// (automatically, so it still shows on the screen and stays whole under other windows) and its
// composite pixmap is copied into shared memory with MIT-SHM. Used on one connection and thread.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <optional>
#include <string>

namespace corvyn::platform {

// What the display lacks for copying windows (Composite 0.2, DAMAGE, MIT-SHM), or none.
std::optional<std::string> missing_capture_extension(Display* d);

class X11WindowCopy {
public:
    // Redirects `window`; errors of the requests stay on the connection's handler.
    X11WindowCopy(Display* d, Window window);
    ~X11WindowCopy();
    X11WindowCopy(const X11WindowCopy&) = delete;
    X11WindowCopy& operator=(const X11WindowCopy&) = delete;

    enum class Result {
        Copied,       // image() holds the window's picture
        NewSize,      // the image was made again for a new size; this frame is dropped
        Unavailable,  // unmapped, gone, or the copy failed
    };
    Result copy();
    // The window was mapped again or changed its size: its pixmap is named again on the next copy.
    void renamed() { rename_ = true; }
    // The last copy: 32 bits a pixel, B, G, R, X in memory.
    const XImage* image() const { return image_; }

private:
    bool make_image(Visual* visual, int depth, int width, int height);
    void free_image();
    void free_pixmap();

    Display* d_;
    Window window_;
    Pixmap pixmap_ = None;
    bool rename_ = false;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{0, -1, nullptr, False};
    bool attached_ = false;
};

}  // namespace corvyn::platform
