#include "platform/linux/x11_errors.h"

#include <array>
#include <atomic>

namespace corvyn::platform {

namespace {

// Few connections of ours are open at once: the short ones of the window queries and the frame
// thread's.
std::array<std::atomic<Display*>, 8> quiet_displays{};
std::mutex handler_mutex;
int quiet_count = 0;
std::atomic<XErrorHandler> previous_handler{nullptr};

int on_x_error(Display* display, XErrorEvent* event) {
    for (const auto& quiet : quiet_displays)
        if (quiet.load() == display) return 0;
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
    for (auto& slot : quiet_displays) {
        Display* empty = nullptr;
        if (slot.compare_exchange_strong(empty, display_)) break;
    }
    if (quiet_count++ == 0) previous_handler.store(XSetErrorHandler(on_x_error));
}

QuietXErrors::~QuietXErrors() {
    if (!display_) return;
    std::lock_guard lock(handler_mutex);
    for (auto& slot : quiet_displays) {
        Display* mine = display_;
        if (slot.compare_exchange_strong(mine, nullptr)) break;
    }
    if (--quiet_count == 0) XSetErrorHandler(previous_handler.load());
}

}  // namespace corvyn::platform
