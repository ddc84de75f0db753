// Starts the real corvyn program under Xvfb, portable in a folder of its own, and checks it from
// outside as a user would see it: the window "Corvyn" exists hidden first and is shown once the
// page is ready, the first thing it shows is the page's frame (the sidebar beside the page), a
// screenshot is kept, the shaders hotkey held down through the X server's test extension switches
// the shaders once, a second start hands over and ends with 0 while the first goes on, a close
// request from the window system quits it with 0 and the expected log lines, and a start while
// another program holds the hotkey's combination warns about it.
//
//   corvyn-desktop-smoke <corvyn executable> <output folder>
//
// Every process started here is in a process group of its own and is killed on any failure, so
// nothing outlives the test.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "helpers/screenshot.h"
#include "helpers/window_picture.h"
#include "helpers/x_window.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using corvyn::test_helpers::FrameSighting;
using corvyn::test_helpers::Picture;
using corvyn::test_helpers::grab_window;
using corvyn::test_helpers::is_client_leader;
using corvyn::test_helpers::window_pid;
using corvyn::test_helpers::window_title;

// Read by the watchdog's signal handler.
volatile sig_atomic_t first_group = 0;
volatile sig_atomic_t second_group = 0;
volatile sig_atomic_t grabber_group = 0;
int failures = 0;

void kill_groups() {
    if (first_group > 0) ::kill(-first_group, SIGKILL);
    if (second_group > 0) ::kill(-second_group, SIGKILL);
    if (grabber_group > 0) ::kill(-grabber_group, SIGKILL);
}

void on_watchdog(int) {
    kill_groups();
    const char text[] = "FAIL the whole test took longer than its time limit\n";
    (void)!::write(STDERR_FILENO, text, sizeof text - 1);
    ::_exit(1);
}

void check(bool ok, const std::string& what) {
    std::fprintf(stderr, "%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

// The private runtime folder (the single-instance socket), removed on every way out but the
// watchdog's.
fs::path runtime_dir;

void remove_runtime_dir() {
    std::error_code ignored;
    if (!runtime_dir.empty()) fs::remove_all(runtime_dir, ignored);
}

[[noreturn]] void give_up(const std::string& what) {
    check(false, what);
    kill_groups();
    remove_runtime_dir();
    std::exit(1);
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Starts `exe` (with one argument when given) in a process group of its own, its output going to
// `output`.
pid_t start(const fs::path& exe, const fs::path& output, const char* arg = nullptr) {
    pid_t pid = ::fork();
    if (pid < 0) give_up(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        int null_in = ::open("/dev/null", O_RDONLY);
        if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
        ::execl(exe.c_str(), exe.c_str(), arg, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also here, so the group exists before either side goes on
    return pid;
}

// The child's wait status once it has ended within `limit`.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

std::string describe(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// The command names of the processes still in `group`, for the failure message.
std::string group_members(pid_t group) {
    std::string names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string stat = read_text(entry.path() / "stat");
        // pid (comm) state ppid pgrp ...: comm may hold spaces, so read from its closing bracket.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3 || pgrp != group)
            continue;
        auto open = stat.find('(');
        names += " " + stat.substr(open + 1, close - open - 1) + "[" + entry.path().filename().string() + "]";
    }
    return names;
}

// True once no process of the group is left (this program reaps the orphans it adopted).
bool group_gone(pid_t group, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (true) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (::kill(-group, 0) != 0 && errno == ESRCH) return true;
        if (Clock::now() >= deadline) {
            std::fprintf(stderr, "     still running:%s\n", group_members(group).c_str());
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
}

int ignore_x_error(Display*, XErrorEvent*) { return 0; }  // windows come and go while we look

// The sizes of the pictures in the window's icon (_NET_WM_ICON: width, height, then the pixels,
// for each picture), as the task switcher reads them.
std::vector<std::pair<unsigned long, unsigned long>> icon_sizes(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::pair<unsigned long, unsigned long>> sizes;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success && data) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; format == 32 && i + 2 <= count;) {
            const unsigned long width = values[i], height = values[i + 1];
            if (width == 0 || height == 0 || i + 2 + width * height > count) break;
            sizes.emplace_back(width, height);
            i += 2 + width * height;
        }
        XFree(data);
    }
    return sizes;
}

struct FoundWindow {
    Window window = 0;
    bool viewable = false;
    int width = 0;
    int height = 0;
};

// The top-level window titled `title` that process `pid` owns. With no window manager under Xvfb
// top-level windows are the root's own children.
std::optional<FoundWindow> find_window(Display* display, pid_t pid, const std::string& title) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return std::nullopt;
    std::optional<FoundWindow> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        if (window_pid(display, children[i]) != pid || window_title(display, children[i]) != title ||
            is_client_leader(display, children[i]))
            continue;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        found = FoundWindow{children[i], attributes.map_state == IsViewable, attributes.width, attributes.height};
    }
    if (children) XFree(children);
    return found;
}

// What the window system sends when the user closes a window with its close button.
void send_close_request(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

bool supports_close_request(Display* display, Window window) {
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    Atom wanted = XInternAtom(display, "WM_DELETE_WINDOW", False);
    if (XGetWMProtocols(display, window, &protocols, &count)) {
        for (int i = 0; i < count; ++i) found = found || protocols[i] == wanted;
        XFree(protocols);
    }
    return found;
}

// Tells each time something is drawn into a window (the X server's damage reports).
class DrawingWatch {
public:
    DrawingWatch(Display* display, Window window) : display_(display) {
        int error_base = 0;
        if (XDamageQueryExtension(display, &event_base_, &error_base))
            damage_ = XDamageCreate(display, window, XDamageReportNonEmpty);
        XFlush(display);
    }
    DrawingWatch(const DrawingWatch&) = delete;
    DrawingWatch& operator=(const DrawingWatch&) = delete;
    ~DrawingWatch() {
        if (damage_) XDamageDestroy(display_, damage_);
    }

    bool works() const { return damage_ != 0; }

    // Waits until something is drawn after the last call, or `until`. False at `until`.
    bool wait(Clock::time_point until) {
        while (damage_) {
            bool drawn = false;
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == event_base_ + XDamageNotify &&
                    reinterpret_cast<XDamageNotifyEvent*>(&event)->damage == damage_)
                    drawn = true;
            }
            if (drawn) {
                XDamageSubtract(display_, damage_, None, None);
                XFlush(display_);
                return true;
            }
            if (Clock::now() >= until) return false;
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&connection, 1, 20);
        }
        return false;
    }

private:
    Display* display_;
    int event_base_ = 0;
    Damage damage_ = 0;
};

// Keeps a picture as a PPM file, for a look after a failure.
void save_picture(const Picture& picture, const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.rgb.data()),
              static_cast<std::streamsize>(picture.rgb.size()));
}

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) give_up("couldn't write " + file.string());
}

// Every day's log file in `logs`, one after the other.
std::string read_logs(const fs::path& logs) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(logs, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("corvyn-", 0) == 0 && name.ends_with(".log")) text += read_text(entry.path());
    }
    return text;
}

// How many times settings.json was replaced since the last call (the store writes a temporary
// file and renames it over the old one).
int settings_replacements(int watch_fd) {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(watch_fd, buffer, sizeof buffer);
        if (got <= 0) return count;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_MOVED_TO) && event->len && std::string(event->name) == "settings.json") ++count;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

// Waits until the logs hold `text`.
bool log_shows(const fs::path& logs, const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (read_logs(logs).find(text) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: corvyn-desktop-smoke <corvyn executable> <output folder>\n");
        return 2;
    }
    const auto started_at = Clock::now();
    std::signal(SIGALRM, on_watchdog);
    ::alarm(90);
    // WebKit's helper processes outlive corvyn only briefly; adopting them lets us see them go.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    const fs::path program = fs::absolute(argv[1]);
    const fs::path out = fs::absolute(argv[2]);
    std::error_code ec;
    fs::remove_all(out, ec);

    // A portable copy: every folder lands in run/data/.
    const fs::path run = out / "run";
    const fs::path exe = run / "corvyn";
    fs::create_directories(run / "data" / "config");
    fs::create_directories(out / "local");
    if (!fs::copy_file(program, exe, ec)) give_up("couldn't copy " + program.string() + ": " + ec.message());
    write_text(run / "portable", "");
    write_text(run / "data" / "config" / "settings.json",
               "{\"firstRunComplete\": true, \"general\": {\"closeBehavior\": \"quit\"}, "
               "\"shaders\": {\"hotkey\": \"Ctrl+Shift+S\"}}\n");

    // The single-instance socket lives here; a short path of its own keeps it within the socket
    // address limit however deep the build tree is.
    char runtime_template[] = "/tmp/corvyn-smoke-XXXXXX";
    const char* runtime = ::mkdtemp(runtime_template);
    if (!runtime) give_up("couldn't make a runtime folder");
    runtime_dir = runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    ::setenv("LOCALAPPDATA", (out / "local").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (out / "xdg-config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (out / "xdg-data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (out / "xdg-cache").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::unsetenv("APPDATA");

    Display* display = XOpenDisplay(nullptr);
    if (!display) give_up("no X display to run on (start this under xvfb-run)");
    XSetErrorHandler(ignore_x_error);

    // 1. The window is created hidden and shown once the page has loaded and said it is ready.
    const pid_t first = start(exe, out / "first-output.txt");
    first_group = first;
    Window hidden = 0;  // the last window of that title seen hidden
    std::optional<FoundWindow> window;
    // Set up while the window is still hidden, so that nothing drawn into it is missed.
    std::unique_ptr<DrawingWatch> drawing;
    const auto window_deadline = Clock::now() + 30s;
    while (Clock::now() < window_deadline) {
        int status = 0;
        if (::waitpid(first, &status, WNOHANG) == first) {
            first_group = 0;
            give_up("corvyn ended before showing its window (" + describe(status) + "); see " +
                    (out / "first-output.txt").string());
        }
        auto found = find_window(display, first, "Corvyn");
        if (found && !found->viewable && found->window != hidden) {
            // Another window of that title may come and go before the main one.
            hidden = found->window;
            drawing = std::make_unique<DrawingWatch>(display, hidden);
        }
        if (found && found->viewable) {
            window = found;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (!window) give_up("a window titled \"Corvyn\" became visible within 30 s");
    check(true, "a window titled \"Corvyn\" became visible");
    check(window->window == hidden, "the window existed hidden before the page was ready");
    check(window->width == 1180 && window->height == 760,
          "the window opens at 1180 x 760 on a large screen (got " + std::to_string(window->width) + " x " +
              std::to_string(window->height) + ")");

    // The window carries the program's mark (the tray's picture, 32 x 32) for the task switcher.
    const auto icons = icon_sizes(display, window->window);
    check(std::find(icons.begin(), icons.end(), std::make_pair(32ul, 32ul)) != icons.end(),
          "the window has the program's 32 x 32 icon (" + std::to_string(icons.size()) + " pictures)");

    // The page asks for the window only once it has drawn itself, so the first thing the window
    // shows is the frame: not the bare backdrop, a flat fill or the splash that came before it.
    // A picture is taken now and each time something is drawn into the window, until the frame
    // shows.
    if (window->window != hidden)
        drawing = std::make_unique<DrawingWatch>(display, window->window);  // late
    if (!drawing->works()) give_up("the X server reports what is drawn into windows (DAMAGE)");
    std::optional<FrameSighting> first_shown;
    FrameSighting last;
    const auto frame_deadline = Clock::now() + 30s;
    do {
        auto picture = grab_window(display, window->window);
        if (!picture || corvyn::test_helpers::nothing_drawn(*picture)) continue;
        last = corvyn::test_helpers::look_for_frame(*picture);
        if (!first_shown) {
            first_shown = last;
            save_picture(*picture, out / "first-shown.ppm");
        }
    } while (!last.drawn() && drawing->wait(frame_deadline));
    check(last.drawn(), "the window shows the page's frame, the sidebar beside the page (" +
                            last.describe() + ")");
    check(first_shown && first_shown->drawn(),
          "the first thing the window shows is the frame, not a placeholder (" +
              (first_shown ? first_shown->describe() : std::string("nothing")) + "; see " +
              (out / "first-shown.ppm").string() + ")");
    drawing.reset();

    // Keep a picture of the page once it has settled.
    std::this_thread::sleep_for(500ms);
    const fs::path screenshot = out / "corvyn.png";
    auto shot = corvyn::test_helpers::take_screenshot(screenshot);
    check(shot.taken, "the screenshot is saved: " + screenshot.string() + (shot.taken ? "" : " " + shot.error));

    // 2. The shaders hotkey, held down for a second and a half (the X server repeats it all the
    // while), switches the shaders once.
    const fs::path logs = run / "data" / "logs";
    check(log_shows(logs, R"("area":"shortcuts","msg":"Shaders hotkey: Ctrl+Shift+S")", 20s),
          "the log has \"Shaders hotkey: Ctrl+Shift+S\"");
    const fs::path settings_file = run / "data" / "config" / "settings.json";
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, settings_file.parent_path().c_str(), IN_MOVED_TO) < 0)
        give_up("couldn't watch the config folder");
    check(run_command("xdotool keydown ctrl+shift+s && sleep 1.5 && xdotool keyup ctrl+shift+s"),
          "xdotool pressed and released Ctrl+Shift+S");
    // The press is handled on the program's main thread; give a busy machine time for it, then
    // a while longer for any switch too many.
    int replaced = 0;
    const auto switch_deadline = Clock::now() + 20s;
    while (replaced == 0 && Clock::now() < switch_deadline) {
        replaced += settings_replacements(watch);
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(1s);
    replaced += settings_replacements(watch);
    ::close(watch);
    check(replaced == 1, "holding the hotkey saved the settings once (" + std::to_string(replaced) + " times)");
    const std::string saved = read_text(settings_file);
    const auto shaders = saved.find("\"shaders\": {");
    check(shaders != std::string::npos && saved.find("\"enabled\": true", shaders) == shaders + 17,
          "shaders.enabled is on after the press");

    // 3. A second start hands over to the first and ends with 0; the first goes on.
    const pid_t second = start(exe, out / "second-output.txt");
    second_group = second;
    auto second_status = wait_for_exit(second, 30s);
    if (!second_status) give_up("the second start ended within 30 s");
    check(WIFEXITED(*second_status) && WEXITSTATUS(*second_status) == 0,
          "the second start ends with exit code 0 (" + describe(*second_status) + ")");
    check(group_gone(second, 15s), "the second start left no process behind");
    second_group = 0;
    std::this_thread::sleep_for(300ms);
    int first_status = 0;
    if (::waitpid(first, &first_status, WNOHANG) == first) {
        first_group = 0;
        give_up("the first copy is still running after the second start (" + describe(first_status) + ")");
    }
    auto after_second = find_window(display, first, "Corvyn");
    check(after_second && after_second->viewable, "the first copy's window is still shown after the second start");

    // 4. Closing the window quits, as the seeded close behaviour says.
    check(supports_close_request(display, window->window), "the window takes close requests (WM_DELETE_WINDOW)");
    send_close_request(display, window->window);
    auto quit_status = wait_for_exit(first, 30s);
    if (!quit_status) give_up("corvyn ended within 30 s of the close request");
    check(WIFEXITED(*quit_status) && WEXITSTATUS(*quit_status) == 0,
          "corvyn ends with exit code 0 after the close request (" + describe(*quit_status) + ")");
    check(group_gone(first, 15s), "corvyn left no process behind");
    first_group = 0;
    XCloseDisplay(display);

    const std::string log = read_logs(run / "data" / "logs");
    const std::string start_line = "Corvyn " CORVYN_VERSION " starting (portable)";
    check(log.find(start_line) != std::string::npos, "the log has \"" + start_line + "\"");
    check(log.find(R"("area":"tray","msg":"Corvyn is quitting")") != std::string::npos,
          "the log has \"Corvyn is quitting\" in the area \"tray\"");

    // 5. Another program holds Ctrl+Shift+S: the start warns that the hotkey couldn't be set up.
    const fs::path ready = out / "grabber-ready";
    const pid_t grabber = start(CORVYN_KEY_GRABBER_PATH, out / "grabber-output.txt", ready.c_str());
    grabber_group = grabber;
    const auto grab_deadline = Clock::now() + 20s;
    while (!fs::exists(ready) && Clock::now() < grab_deadline) std::this_thread::sleep_for(20ms);
    if (!fs::exists(ready)) give_up("the key grabber holds Ctrl+Shift+S; see " + (out / "grabber-output.txt").string());
    display = XOpenDisplay(nullptr);
    if (!display) give_up("no X display for the third start");
    const pid_t third = start(exe, out / "third-output.txt");
    first_group = third;
    check(log_shows(logs, R"("level":"WARN","area":"shortcuts","msg":"Couldn't register the shaders hotkey Ctrl+Shift+S: )",
                    20s),
          "a start while another program holds the combination warns that it couldn't be registered");
    check(occurrences(read_logs(logs), "\"msg\":\"Shaders hotkey: Ctrl+Shift+S\"") == 1,
          "that start registered no hotkey");
    std::optional<FoundWindow> third_window;
    const auto third_deadline = Clock::now() + 20s;
    while (!(third_window = find_window(display, third, "Corvyn")) && Clock::now() < third_deadline)
        std::this_thread::sleep_for(20ms);
    if (!third_window) give_up("the third start's window exists within 20 s");
    send_close_request(display, third_window->window);
    auto third_status = wait_for_exit(third, 30s);
    check(third_status && WIFEXITED(*third_status) && WEXITSTATUS(*third_status) == 0,
          "the third start quits with 0 on a close request");
    check(group_gone(third, 15s), "the third start left no process behind");
    first_group = 0;
    XCloseDisplay(display);

    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at);
    std::fprintf(stderr, "     took %.1f s; screenshot and logs in %s\n", took.count() / 1000.0, out.c_str());
    kill_groups();
    remove_runtime_dir();
    return failures == 0 ? 0 : 1;
}
