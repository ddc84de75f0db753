#include "support/x_server.h"

#include <X11/Xatom.h>
#include <unistd.h>

#include <filesystem>

namespace corvyn::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

XServer::XServer(std::vector<std::string> extra) {
    if (!fs::exists("/usr/bin/Xvfb")) return;
    for (int number = 100 + getpid() % 500, tries = 0; tries < 20; ++number, ++tries) {
        if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
        name_ = ":" + std::to_string(number);
        std::vector<std::string> args = {name_, "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto started = processes_.start({"/usr/bin/Xvfb", "/", args, platform::PriorityClass::Normal, {}});
        if (!started) return;
        pid_ = started->pid;
        for (int i = 0; i < 200 && !display_; ++i) {
            if (processes_.wait(pid_, 25ms, {}) == platform::WaitResult::Exited) break;  // taken
            display_ = XOpenDisplay(name_.c_str());
        }
        if (display_) return;
        processes_.end(pid_);
        processes_.wait(pid_, 5s, {});
        pid_ = 0;
    }
}

XServer::~XServer() {
    if (display_) XCloseDisplay(display_);
    if (pid_) {
        processes_.end(pid_);
        processes_.wait(pid_, 5s, {});
    }
}

Window XServer::make_window(long pid, int x, int y, unsigned width, unsigned height, bool map,
                            Window parent) {
    Window w = XCreateSimpleWindow(display_, parent ? parent : DefaultRootWindow(display_), x, y,
                                   width, height, 0, 0, 0);
    if (pid) {
        Atom atom = XInternAtom(display_, "_NET_WM_PID", False);
        XChangeProperty(display_, w, atom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
    }
    if (map) XMapWindow(display_, w);
    XSync(display_, False);
    return w;
}

}  // namespace corvyn::testing
