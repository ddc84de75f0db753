#pragma once

// Xlib's error handler is one for the whole process, and its default ends the process. Windows
// come and go while we look at them, so a BadWindow is routine on our own connections: their
// errors are dropped, and every other connection's errors (the desktop toolkit's) go on to the
// handler that was there before.

#include <X11/Xlib.h>

#include <mutex>

namespace corvyn::platform {

// Held while one of our connections is opened or closed: Xlib's process-wide lists aren't
// guarded between threads.
std::mutex& x11_setup_mutex();

// While it lives, the errors of `display` are dropped (one made inside another on the same
// display shares what it records). Sync the display before it goes, so
// errors of requests already sent arrive while they are still dropped.
class QuietXErrors {
public:
    explicit QuietXErrors(Display* display);
    ~QuietXErrors();
    QuietXErrors(const QuietXErrors&) = delete;
    QuietXErrors& operator=(const QuietXErrors&) = delete;

    // The code of the last error dropped since the previous call (0: none). XSync first, so the
    // errors of the requests sent so far have arrived.
    int take_error();

private:
    Display* display_;
    int slot_ = -1;
};

}  // namespace corvyn::platform
