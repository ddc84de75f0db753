#include "support/x_server.h"

#include "platform/linux/x11_errors.h"

#include <X11/Xatom.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace corvyn::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Tests running side by side each claim their display number with a lock the system lets go of
// when the process ends. Without it two tests can pick one number, and one of them connects to
// the other's server (with other extensions) before its own Xvfb has given up.
int claim_display_number(int number) {
    const std::string path = "/tmp/corvyn-test-x" + std::to_string(number) + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether an X server holds display `number`. A killed server leaves its lock file behind; Xvfb
// takes such a number over itself, so only a lock naming a live process counts.
bool display_in_use(int number) {
    std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
    if (!lock) return false;
    long pid = 0;
    if (!(lock >> pid) || pid <= 0) return true;  // being written: its server is starting
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::string XServer::gl_driver() {
    setenv("GALLIUM_DRIVER", "softpipe", 0);
    // Mesa unloads its driver when the last display closes, while blocks it handed to the GL
    // library stay reachable only from it: the leak checker would report them at exit. Held
    // loaded for the life of the test process, they stay reachable.
    [[maybe_unused]] static void* const kept_loaded =
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
    return std::getenv("GALLIUM_DRIVER");
}

XServer::XServer(std::vector<std::string> extra) {
    (void)gl_driver();  // before the driver is first loaded in this process
    if (!fs::exists("/usr/bin/Xvfb")) return;
    for (int number = 100 + getpid() % 500, tries = 0; tries < 20; ++number, ++tries) {
        if (display_in_use(number)) continue;
        const int claim = claim_display_number(number);
        if (claim < 0) continue;
        if (claim_fd_ >= 0) ::close(claim_fd_);
        claim_fd_ = claim;
        name_ = ":";
        name_ += std::to_string(number);  // appended: GCC 12 at -O3 misreads ":" + string as an overflow
        std::vector<std::string> args = {name_, "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto started = processes_.start({"/usr/bin/Xvfb", "/", args, platform::PriorityClass::Normal, {}});
        if (!started) return;
        pid_ = started->pid;
        for (int i = 0; i < 1200 && !display_; ++i) {  // up to 30 s: a busy machine starts it slowly
            if (processes_.wait(pid_, 25ms, {}) == platform::WaitResult::Exited) break;  // taken
            display_ = XOpenDisplay(name_.c_str());
        }
        if (display_) {
            quiet_ = std::make_unique<platform::QuietXErrors>(display_);
            return;
        }
        processes_.end(pid_);
        processes_.wait(pid_, 5s, {});
        pid_ = 0;
    }
}

XServer::~XServer() {
    if (display_) {
        XSync(display_, False);  // errors of requests already sent arrive while still dropped
        quiet_.reset();
        XCloseDisplay(display_);
    }
    if (pid_) {
        // Asked first, so that it removes its lock file and socket; killed if it won't go.
        ::kill(static_cast<pid_t>(pid_), SIGTERM);
        if (processes_.wait(pid_, 5s, {}) != platform::WaitResult::Exited) processes_.end(pid_);
    }
    if (claim_fd_ >= 0) ::close(claim_fd_);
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
