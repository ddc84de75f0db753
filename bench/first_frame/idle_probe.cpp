// Starts one program on the current X display, waits until its window shows the frame (Home, on
// a data folder whose first run is done), lets it settle, then counts the CPU time it spends doing
// nothing: over a window of seconds with the window shown, then twice over with the window
// unmapped (as a tray hide or an iconify leaves it: the page is "hidden"), first from the hide,
// then after it. Run under Xvfb and a session bus (the idle benchmark starts it through xvfb-run
// and dbus-run-session).
//
//   corvyn-idle-probe <seconds> <program> [arguments...]
//
// Prints one line per phase:
//   idle shown|hiding|hidden program_s <s> watch_s <s> web_s <s>
// program_s: the program's own threads, the Roblox process watch ("corvyn-roblox") apart, which
// is watch_s; web_s: every process the program started (WebKit's web and network processes).
// Then "idle threads <phase> <name>=<s> ..." with the busiest threads of each process, to see
// where the time goes. Ends with 0, or says why not and ends with 1.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fresh_home.h"
#include "helpers/window_picture.h"
#include "helpers/x_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct StatLine {
    std::string name;
    pid_t parent = 0;
    unsigned long long ticks = 0;  // user + system
};

// /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat: the name sits in parentheses and may hold
// anything, so the fields are counted from the last ')'.
std::optional<StatLine> read_stat(const fs::path& file) {
    const std::string text = read_text(file);
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    StatLine line;
    line.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    // fields[0] is the state (stat field 3): ppid is field 4, utime 14, stime 15.
    if (fields.size() < 13) return std::nullopt;
    line.parent = static_cast<pid_t>(std::strtol(fields[1].c_str(), nullptr, 10));
    line.ticks = std::strtoull(fields[11].c_str(), nullptr, 10) + std::strtoull(fields[12].c_str(), nullptr, 10);
    return line;
}

// The program and everything below it.
std::set<pid_t> family_of(pid_t root) {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto stat = read_stat(entry.path() / "stat")) parents[std::stoi(name)] = stat->parent;
    }
    std::set<pid_t> family{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents)
            if (family.count(parent) && family.insert(pid).second) grew = true;
    }
    return family;
}

// CPU ticks of every thread of the family, keyed by (pid, tid), with names.
struct ThreadTicks {
    pid_t pid;
    std::string process;
    std::string thread;
    unsigned long long ticks;
};

std::map<std::pair<pid_t, pid_t>, ThreadTicks> sample(pid_t root) {
    std::map<std::pair<pid_t, pid_t>, ThreadTicks> out;
    for (pid_t pid : family_of(root)) {
        const fs::path dir = fs::path("/proc") / std::to_string(pid);
        auto process = read_stat(dir / "stat");
        if (!process) continue;
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(dir / "task", ec)) {
            auto thread = read_stat(task.path() / "stat");
            if (!thread) continue;
            const pid_t tid = static_cast<pid_t>(std::stoi(task.path().filename().string()));
            out[{pid, tid}] = ThreadTicks{pid, process->name, thread->name, thread->ticks};
        }
    }
    return out;
}

struct Phase {
    double program_s = 0;
    double watch_s = 0;
    double web_s = 0;
    std::vector<std::pair<double, std::string>> threads;
};

Phase measure(pid_t program, int seconds) {
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const auto before = sample(program);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto after = sample(program);
    Phase phase;
    std::map<std::string, double> by_thread;
    for (const auto& [key, now] : after) {
        auto was = before.find(key);
        // A thread born in the window counts from zero.
        const unsigned long long spent = now.ticks - (was == before.end() ? 0 : was->second.ticks);
        const double s = static_cast<double>(spent) / tick;
        if (now.pid != program)
            phase.web_s += s;
        else if (now.thread == "corvyn-roblox")
            phase.watch_s += s;
        else
            phase.program_s += s;
        by_thread[now.process + "/" + now.thread] += s;
    }
    for (const auto& [name, s] : by_thread)
        if (s > 0) phase.threads.emplace_back(s, name);
    std::sort(phase.threads.rbegin(), phase.threads.rend());
    return phase;
}

void print(const char* name, const Phase& phase) {
    std::printf("idle %s program_s %.2f watch_s %.2f web_s %.2f\n", name, phase.program_s, phase.watch_s,
                phase.web_s);
    std::printf("idle threads %s", name);
    for (size_t i = 0; i < phase.threads.size() && i < 12; ++i)
        std::printf(" %s=%.2f", phase.threads[i].second.c_str(), phase.threads[i].first);
    std::printf("\n");
    std::fflush(stdout);
}

// Waits for the program's top-level window to show Corvyn's frame; returns it.
std::optional<Window> wait_for_frame(Display* display, pid_t child, std::string& failure) {
    const Window root = DefaultRootWindow(display);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            failure = "the program ended before its page was seen";
            return std::nullopt;
        }
        Window root_return = 0, parent_return = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, root, &root_return, &parent_return, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                const Window window = children[i];
                if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
                    corvyn::test_helpers::window_pid(display, window) != child ||
                    corvyn::test_helpers::is_client_leader(display, window))
                    continue;
                auto picture = corvyn::test_helpers::grab_window(display, window);
                if (picture && corvyn::test_helpers::look_for_frame(*picture).drawn()) {
                    XFree(children);
                    return window;
                }
            }
            if (children) XFree(children);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    failure = "the page wasn't seen within 60 s";
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: corvyn-idle-probe <seconds> <program> [arguments...]\n");
        return 2;
    }
    const int seconds = std::max(1, std::atoi(argv[1]));
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    // A fresh data folder with the first run done, so the program opens on Home.
    const auto made = corvyn::bench::make_fresh_home("corvyn-idle");
    if (!made) return 1;
    const fs::path home = *made;

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display (run this under xvfb-run)\n");
        fs::remove_all(home);
        return 1;
    }
    XSetErrorHandler(ignore_x_error);

    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    if (child < 0) {
        std::fprintf(stderr, "fork: %s\n", std::strerror(errno));
        return 1;
    }
    ::setpgid(child, child);

    std::string failure;
    auto window = wait_for_frame(display, child, failure);
    if (window) {
        // Start-up work (the first performance samples, the startup checks, WebKit's caches)
        // is not idling.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        print("shown", measure(child, seconds));
        // Unmapped as a tray hide leaves it; with no window manager on Xvfb an iconify request
        // would go unanswered.
        XUnmapWindow(display, *window);
        XFlush(display);
        // The first stretch after a hide holds one-off work: the page letting go of the live
        // figures, and WebKit releasing memory some seconds after its page went hidden. What
        // a hidden launcher costs is the stretch after it.
        print("hiding", measure(child, seconds));
        print("hidden", measure(child, seconds));
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) failure = "the program ended while it was measured";
    }

    // WebKit's helpers may sit in process groups of their own.
    for (pid_t pid : family_of(child)) ::kill(pid, SIGKILL);
    XCloseDisplay(display);
    corvyn::bench::end_program(child, home);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    return 0;
}
