/*
 * Routes Xlib errors by display. A fixed table of eight slots lists the displays whose errors are
 * swallowed, and each slot keeps its latest code for take_error. The shared handler is installed
 * when the first QuietXErrors appears and the previous one is restored when the last goes. Slots
 * are claimed under handler_mutex, while the handler reads them through atomics.
 */
#include "platform/linux/x11_errors.h"

#include <array>
#include <atomic>

namespace corvyn::platform {

namespace {

// Few connections of ours are open at once: the short ones of the window queries and the frame
// thread's.
std::array<std::atomic<Display*>, 8> quiet_displays{};
std::array<std::atomic<int>, 8> last_errors{};
// QuietXErrors alive per slot: one inside another on the same display shares its slot.
std::array<int, 8> holders{};
std::mutex handler_mutex;
int quiet_count = 0;
std::atomic<XErrorHandler> previous_handler{nullptr};

int on_x_error(Display* display, XErrorEvent* event) {
    for (size_t i = 0; i < quiet_displays.size(); ++i)
        if (quiet_displays[i].load() == display) {
            last_errors[i].store(event->error_code);
            return 0;
        }
    XErrorHandler previous = previous_handler.load();
    return previous ? previous(display, event) : 0;
}

}  // namespace

std::mutex& x11_setup_mutex() {
    static std::mutex mutex;
    return mutex;
}

QuietXErrors::QuietXErrors(Display* display) : display_(display) {
    if (!display_) return;
    std::lock_guard lock(handler_mutex);
    // An existing slot for this display is reused first; only then is a free one claimed.
    for (size_t i = 0; i < quiet_displays.size() && slot_ < 0; ++i)
        if (quiet_displays[i].load() == display_) slot_ = static_cast<int>(i);
    for (size_t i = 0; i < quiet_displays.size() && slot_ < 0; ++i) {
        Display* empty = nullptr;
        if (quiet_displays[i].compare_exchange_strong(empty, display_)) {
            last_errors[i].store(0);
            slot_ = static_cast<int>(i);
        }
    }
    // With all eight slots taken, slot_ stays -1: this display's errors go on to the previous
    // handler, and take_error reports 0.
    if (slot_ >= 0) ++holders[static_cast<size_t>(slot_)];
    if (quiet_count++ == 0) previous_handler.store(XSetErrorHandler(on_x_error));
}

QuietXErrors::~QuietXErrors() {
    if (!display_) return;
    std::lock_guard lock(handler_mutex);
    if (slot_ >= 0 && --holders[static_cast<size_t>(slot_)] == 0) quiet_displays[static_cast<size_t>(slot_)].store(nullptr);
    if (--quiet_count == 0) XSetErrorHandler(previous_handler.load());
}

int QuietXErrors::take_error() {
    if (slot_ < 0) return 0;
    // exchange reads the code and clears it in one step, so each error is reported once.
    return last_errors[static_cast<size_t>(slot_)].exchange(0);
}

}  // namespace corvyn::platform
