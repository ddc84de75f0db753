/*
 * Reads facts about a top-level window over an open Xlib connection: its title, the pid it
 * advertises, whether it is its own client leader, and the screen pixels it covers. single_value
 * fetches one 32-bit property and serves both the pid query and the leader query. grab_window
 * reads the window's region from the root window. It converts each pixel through one Channel per
 * colour mask into the three-bytes-a-pixel layout that Picture holds. Buffers and images that Xlib
 * hands back are freed before each function returns.
 */
#include "helpers/x_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>

namespace corvyn::test_helpers {
namespace {

// A 32-bit property holding one value (Xlib hands such values over as longs).
std::optional<unsigned long> single_value(Display* display, Window window, const char* name, Atom kind) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    // Asks for one long at offset 0 and keeps the result only when exactly one item of format 32
    // came back. A missing property, or one with no matching item, yields nothing.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, kind, &type,
                           &format, &count, &after, &data) == Success && data) {
        if (count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
    }
    return value;
}

// One colour channel of an image's pixels, scaled to 0..255.
struct Channel {
    unsigned long mask;
    int shift;
    unsigned long top;

    // shift is the position of the mask's lowest set bit, and top is the largest value its bits
    // can hold. For a 5-bit red mask 0xF800, shift is 11 and top is 31, so a raw 31 scales to 255
    // and a raw 16 to 131. A zero mask gives top 1, so the division stays defined and the channel
    // reads 0.
    explicit Channel(unsigned long m)
        : mask(m),
          shift(m ? __builtin_ctzl(m) : 0),
          top(m ? (1ul << __builtin_popcountl(m)) - 1 : 1) {}
    std::uint8_t of(unsigned long pixel) const {
        return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / top);
    }
};

}  // namespace

std::string window_title(Display* display, Window window) {
    Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The UTF-8 _NET_WM_NAME, up to 1024 longs, is tried first. Only when that read fails or
    // returns no data does the title come from WM_NAME through XFetchName.
    if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success && data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

std::optional<pid_t> window_pid(Display* display, Window window) {
    auto pid = single_value(display, window, "_NET_WM_PID", XA_CARDINAL);
    if (!pid) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

bool is_client_leader(Display* display, Window window) {
    // The property must name this very window. A window whose leader is another window, or that
    // has no such property, is not a leader.
    return single_value(display, window, "WM_CLIENT_LEADER", XA_WINDOW) == window;
}

std::optional<Picture> grab_window(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    const Window root = DefaultRootWindow(display);
    // The window's origin in root coordinates is needed because the pixels are read from the root,
    // which shows whatever lies on top at that place.
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) return std::nullopt;
    // Width and height are clipped to the screen's right and bottom edges so XGetImage stays
    // inside the root. A window that starts left of or above the screen, or lies wholly off it,
    // yields nothing.
    const int width = std::min(attributes.width, DisplayWidth(display, DefaultScreen(display)) - x);
    const int height =
        std::min(attributes.height, DisplayHeight(display, DefaultScreen(display)) - y);
    if (x < 0 || y < 0 || width <= 0 || height <= 0) return std::nullopt;
    XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
    Picture picture{width, height,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    std::uint8_t* to = picture.rgb.data();
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            // XGetPixel returns a pixel in the image's own visual layout. The three Channels pull
            // out and scale its bits, so any depth ends up as 0..255 bytes stored in Picture's row
            // order.
            const unsigned long pixel = XGetPixel(image, column, row);
            *to++ = red.of(pixel);
            *to++ = green.of(pixel);
            *to++ = blue.of(pixel);
        }
    XDestroyImage(image);
    return picture;
}

}  // namespace corvyn::test_helpers
