#pragma once

// A private X server (Xvfb) for a test, and windows on it that say which process they belong
// to. Where Xvfb isn't installed or won't start, display() is null and the test skips.
//
// OpenGL on these servers is Mesa's software driver. Unless GALLIUM_DRIVER already names one, the
// tests ask for softpipe: it draws the same on every machine, where llvmpipe generates its code
// for the processor it runs on. gl_driver() is the value to hand to programs the test starts.

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/linux_processes.h"

namespace corvyn::platform {
class QuietXErrors;
}

namespace corvyn::testing {

// Its connection's X errors are dropped: the windows a test looks at belong to other processes
// and can go between two requests, and Xlib's default handler would end the test program.
class XServer {
public:
    // `extra` goes on Xvfb's command line, e.g. {"-extension", "DAMAGE"} to leave one out.
    explicit XServer(std::vector<std::string> extra = {});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    Display* display() const { return display_; }
    static std::string gl_driver();
    const std::string& name() const { return name_; }

    // A window carrying _NET_WM_PID `pid` (none when 0), inside `parent` (the root when None).
    Window make_window(long pid, int x, int y, unsigned width, unsigned height, bool map,
                       Window parent = None);

private:
    platform::LinuxProcesses processes_;
    std::string name_;
    std::uint32_t pid_ = 0;
    int claim_fd_ = -1;  // holds the display number against the other tests' servers
    Display* display_ = nullptr;
    std::unique_ptr<platform::QuietXErrors> quiet_;
};

}  // namespace corvyn::testing
