// Holds a global grab of Ctrl+Shift+S on the X display, as another program that already uses the
// combination would, until it is ended.
//
//   corvyn-test-key-grabber <ready file>
//
// Writes the ready file once the X server has granted the grab; ends with 1 when it refused it.

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>

namespace {

bool refused = false;

int note_error(Display*, XErrorEvent*) {
    refused = true;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvyn-test-key-grabber <ready file>\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    XSetErrorHandler(note_error);
    const KeyCode s = XKeysymToKeycode(display, XK_s);
    XGrabKey(display, s, ControlMask | ShiftMask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    if (refused || s == 0) {
        std::fprintf(stderr, "the X server refused the grab\n");
        return 1;
    }
    if (FILE* ready = std::fopen(argv[1], "w")) std::fclose(ready);
    for (;;) pause();
}
