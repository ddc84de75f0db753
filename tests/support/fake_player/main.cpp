// A stand-in for the Roblox player and its installer, for tests.
//
// A fixture copies this program into a fixture Versions folder as RobloxPlayerBeta.exe (and as
// RobloxPlayerInstaller.exe for update runs). Run as the player it
//   - records its arguments, working folder, processor affinity and nice value in
//     "<its file name>.run.json" beside itself,
//   - reads ClientSettings/ClientAppSettings.json beside itself, as Roblox does,
//   - writes a player log the way Roblox does: Roblox keeps its logs in %LOCALAPPDATA%\Roblox\logs,
//     so this writes into $LOCALAPPDATA/Roblox/logs (the fixture points LOCALAPPDATA at its own
//     folder), named "<version>_<UTC time>_Player_<id>_last.log",
//   - when asked, shows a window on $DISPLAY redrawn at a given rate (changing colours, or a fixed
//     test card that records the clicks it gets) and keeps a processor busy,
//   - then stays, exits at once, or hands over to the installer.
// Run as the installer it waits a moment, starts the new player with the same arguments and
// exits. What it does is chosen by "fake-player.json" beside it (see Config).

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// LeakSanitizer checks at exit from a cloned helper that shares this process's memory, so for a
// moment a second process shows this one's command line: a second "RobloxPlayerBeta.exe" that a
// launch waiting through an update would take for the new player. The stand-in skips that check;
// the address and undefined-behaviour checks stay on.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Config {
    std::string mode = "stay";  // player: "stay", "exit" or "handover"
    int exit_code = 0;
    std::string version = "0.650.0.6500123";
    uint64_t user_id = 4242;
    uint64_t universe_id = 9999;
    std::string job_id;  // default: the link's gameInstanceId, else a fixed id
    std::string server_address = "128.116.44.10";
    std::vector<std::string> deny;    // flags Roblox denies
    std::vector<std::string> ignore;  // flags left out of the loaded-flags line
    bool write_log = true;
    bool complete = true;  // "Successfully loaded flags" and a line after it
    bool leave = false;
    std::string join_after;  // player: writes its join lines once this file exists (at most 2 min)
    int stay_ms = 120000;   // the longest a staying player lives
    std::string handover_to;   // player: the installer to start (default: beside it)
    int installer_ms = 500;    // installer: how long it runs
    std::string installer_until;  // installer: then runs on until this file exists (at most 2 min)
    std::string next_player;   // installer: the player it starts (default: beside it)
    int window_hz = 0;         // player: a window on $DISPLAY redrawn this many times a second
    bool busy = false;         // player: keeps one processor busy while it stays
    bool card = false;         // player: the window shows the test card, not changing colours
};

template <typename T>
void take(const json& j, const char* key, T& out) {
    if (j.contains(key) && !j[key].is_null()) out = j[key].get<T>();
}

Config read_config(const fs::path& dir) {
    Config c;
    std::ifstream in(dir / "fake-player.json");
    if (!in) return c;
    json j = json::parse(in, nullptr, false);
    if (!j.is_object()) return c;
    take(j, "mode", c.mode);
    take(j, "exitCode", c.exit_code);
    take(j, "version", c.version);
    take(j, "userId", c.user_id);
    take(j, "universeId", c.universe_id);
    take(j, "jobId", c.job_id);
    take(j, "serverAddress", c.server_address);
    take(j, "deny", c.deny);
    take(j, "ignore", c.ignore);
    take(j, "writeLog", c.write_log);
    take(j, "complete", c.complete);
    take(j, "leave", c.leave);
    take(j, "joinAfter", c.join_after);
    take(j, "stayMs", c.stay_ms);
    take(j, "handoverTo", c.handover_to);
    take(j, "installerMs", c.installer_ms);
    take(j, "installerUntil", c.installer_until);
    take(j, "nextPlayer", c.next_player);
    take(j, "windowHz", c.window_hz);
    take(j, "busy", c.busy);
    take(j, "card", c.card);
    return c;
}

fs::path self_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

uint64_t affinity_mask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set)) mask |= uint64_t{1} << i;
    return mask;
}

std::string utc_stamp(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::string log_time() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s.%03dZ", utc_stamp("%Y-%m-%dT%H:%M:%S").c_str(), static_cast<int>(ms));
    return buf;
}

void write_file_atomic(const fs::path& path, const std::string& text) {
    fs::path temp = path;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
}

// The query of a roblox:// launch link, as name -> raw value.
std::map<std::string, std::string> link_parts(const std::string& link) {
    std::map<std::string, std::string> parts;
    const std::string scheme = "roblox://";
    if (link.rfind(scheme, 0) != 0) return parts;
    std::stringstream rest(link.substr(scheme.size()));
    std::string pair;
    while (std::getline(rest, pair, '&')) {
        auto eq = pair.find('=');
        if (eq != std::string::npos) parts.emplace(pair.substr(0, eq), pair.substr(eq + 1));
    }
    return parts;
}

pid_t spawn(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, program.parent_path().c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The test card: eight upright bars of 40 x 240 pixels in these colours (0xRRGGBB), left to right.
constexpr unsigned long kCardBars[8] = {0x404040, 0xC8C8C8, 0xFF0000, 0x00FF00,
                                        0x0000FF, 0x8020E0, 0x10A060, 0xF0F010};

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// A window that says it is this process's and is drawn into `hz` times a second, as a game
// presents frames. With the card, each click on it adds a line "x y" to "<exe>.clicks" beside
// the program. Another client may destroy the window: then drawing ends and the player stays.
void show_window(int hz, bool card, const fs::path& clicks, const std::atomic<bool>& stop) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XSetErrorHandler(ignore_x_error);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 240, 0, 0, 0);
    long pid = ::getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XStoreName(d, w, "Roblox");
    XSelectInput(d, w, StructureNotifyMask | (card ? ButtonPressMask : 0));
    XMapWindow(d, w);
    GC gc = XCreateGC(d, w, 0, nullptr);
    const auto period = std::chrono::nanoseconds(1'000'000'000 / hz);
    auto next = std::chrono::steady_clock::now();
    bool alive = true;
    for (unsigned long frame = 0; alive && !stop.load(); ++frame) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == DestroyNotify && event.xdestroywindow.window == w) alive = false;
            if (event.type == ButtonPress) {
                std::ofstream out(clicks, std::ios::app);
                out << event.xbutton.x << " " << event.xbutton.y << "\n";
            }
        }
        if (!alive) break;
        if (card) {
            for (int bar = 0; bar < 8; ++bar) {
                XSetForeground(d, gc, kCardBars[bar]);
                XFillRectangle(d, w, gc, bar * 40, 0, 40, 240);
            }
        } else {
            XSetForeground(d, gc, frame * 2654435761u & 0xFFFFFF);
            XFillRectangle(d, w, gc, 0, 0, 320, 240);
        }
        XSync(d, False);
        next += period;
        std::this_thread::sleep_until(next);
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
}

class Log {
public:
    explicit Log(fs::path path) : out_(path, std::ios::binary | std::ios::app) {}
    void line(const std::string& text) {
        out_ << log_time() << ",0.000000," << std::hex << ::getpid() << std::dec << ",6 " << text
             << "\n";
        out_.flush();
    }

private:
    std::ofstream out_;
};

int run_player(const fs::path& self, const Config& config, const std::vector<std::string>& args) {
    const fs::path dir = self.parent_path();
    json record;
    record["program"] = self.string();
    record["role"] = "player";
    record["pid"] = ::getpid();
    record["arguments"] = args;
    std::error_code ec;
    record["workingDir"] = fs::current_path(ec).string();
    record["affinity"] = affinity_mask();
    errno = 0;
    record["nice"] = getpriority(PRIO_PROCESS, 0);

    // Roblox reads its local flags from ClientSettings beside its executable.
    json flags = nullptr;
    std::ifstream flags_in(dir / "ClientSettings" / "ClientAppSettings.json");
    if (flags_in) {
        flags = json::parse(flags_in, nullptr, false);
        if (flags.is_discarded()) flags = "unreadable";
    }
    record["flags"] = flags;

    fs::path log_path;
    const char* local = std::getenv("LOCALAPPDATA");
    if (config.write_log && local && *local) {
        fs::path logs = fs::path(local) / "Roblox" / "logs";
        fs::create_directories(logs, ec);
        char id[16];
        std::snprintf(id, sizeof id, "%X", static_cast<unsigned>(::getpid()));
        log_path = logs / (config.version + "_" + utc_stamp("%Y%m%dT%H%M%SZ") + "_Player_" + id +
                           "_last.log");
    }
    record["log"] = log_path.empty() ? json(nullptr) : json(log_path.string());
    write_file_atomic(dir / (self.filename().string() + ".run.json"), record.dump(2));

    if (!log_path.empty()) {
        Log log(log_path);
        log.line("[FLog::Output] Settings Date header was Mon, 01 Jan 2024 00:00:00 GMT");
        if (flags.is_object()) {
            json loaded = json::object();
            for (auto& [name, value] : flags.items()) {
                bool ignored = false;
                for (const auto& n : config.ignore) ignored |= n == name;
                if (!ignored) loaded[name] = value;
            }
            log.line("[FLog::ClientRunInfo] LoadClientSettingsFromLocal: \"" + loaded.dump() + "\"");
        }
        for (const auto& name : config.deny)
            log.line("[FLog::Output] Denied local configuration for: " + name);
        if (config.complete) {
            log.line("[FLog::Output] Successfully loaded flags");
            log.line("[FLog::Output] Info: graphics mode D3D11");
        }
        auto parts = link_parts(args.empty() ? std::string() : args[0]);
        if (parts.count("placeId")) {
            for (int waited = 0; !config.join_after.empty() && !fs::exists(config.join_after) && waited < 120'000;
                 waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::string job = config.job_id;
            if (job.empty()) job = parts.count("gameInstanceId") ? parts["gameInstanceId"]
                                                                  : "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
            const std::string& place = parts["placeId"];
            if (parts.count("linkCode"))
                log.line("[FLog::GameJoinUtil] GameJoinUtil::joinGamePostPrivateServer");
            log.line("[FLog::Output] ! Joining game '" + job + "' place " + place + " at " +
                     config.server_address);
            log.line("[FLog::GameJoinLoadTime] Report game_join_loadtime: placeid:" + place +
                     ", visitid:0, userid:" + std::to_string(config.user_id) +
                     ", csv:0, universeid:" + std::to_string(config.universe_id) +
                     ", joinTime:1.25");
            log.line("[FLog::Network] UDMUX Address = " + config.server_address +
                     ", Port = 55123 | RCC Server Address = 10.0.0.5, Port = 60001");
            if (config.leave) log.line("[FLog::SingleSurfaceApp] leaveUGCGameInternal");
        }
    }

    if (config.mode == "exit") return config.exit_code;
    if (config.mode == "handover") {
        fs::path installer =
            config.handover_to.empty() ? dir / "RobloxPlayerInstaller.exe" : fs::path(config.handover_to);
        return spawn(installer, args) > 0 ? 0 : 3;
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> helpers;
    const fs::path clicks = dir / (self.filename().string() + ".clicks");
    if (config.window_hz > 0)
        helpers.emplace_back([&] { show_window(config.window_hz, config.card, clicks, stop); });
    if (config.busy)
        helpers.emplace_back([&] {
            volatile unsigned long spin = 0;
            while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(config.stay_ms));
    stop = true;
    for (auto& helper : helpers) helper.join();
    return 0;
}

int run_installer(const fs::path& self, const Config& config, const std::vector<std::string>& args) {
    const fs::path dir = self.parent_path();
    json record;
    record["program"] = self.string();
    record["role"] = "installer";
    record["pid"] = ::getpid();
    record["arguments"] = args;
    write_file_atomic(dir / (self.filename().string() + ".run.json"), record.dump(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(config.installer_ms));
    // A test that must see the installer running holds it here until it has.
    for (int waited = 0; !config.installer_until.empty() && !fs::exists(config.installer_until) && waited < 120'000;
         waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (config.next_player == "none") return 0;  // an update that never opens Roblox
    fs::path next =
        config.next_player.empty() ? dir / "RobloxPlayerBeta.exe" : fs::path(config.next_player);
    return spawn(next, args) > 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    // The launcher gives its children null standard streams; nothing here writes to them.
    std::vector<std::string> args(argv + 1, argv + argc);
    fs::path self = self_path();
    if (self.empty()) return 2;
    Config config = read_config(self.parent_path());
    if (self.filename() == "RobloxPlayerInstaller.exe") return run_installer(self, config, args);
    return run_player(self, config, args);
}
