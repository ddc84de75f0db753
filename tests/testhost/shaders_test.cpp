// The shader overlay through corvyn-testhost on a private X server: a fake player shows a test
// card in its window and writes join lines; the real core draws the look over it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "support/build_paths.h"
#include "support/closed_port.h"
#include "support/fake_roblox.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/testhost_events.h"
#include "support/testhost_process.h"
#include "support/x_server.h"

// After the test host's headers: Xlib's macros (Success, None) would break cpp-httplib's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "support/overlay_watcher.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::Event;
using testing::EventStream;
using testing::ok_of;

// The fake player's test card: eight bars of 40 x 240 pixels, left to right.
constexpr std::array<std::uint32_t, 8> kCard = {0x404040, 0xC8C8C8, 0xFF0000, 0x00FF00,
                                                0x0000FF, 0x8020E0, 0x10A060, 0xF0F010};
constexpr int kCardWidth = 320, kCardHeight = 240;

// Waits on the overlay end as soon as what they wait for is there; this bound only stops a hang.
// Building the overlay's renderer takes seconds on a busy machine under the sanitizers.
constexpr auto kHang = 60s;

constexpr const char* kNeutralSettings =
    R"({"advanced":{"logLevel":"debug"},"shaders":{"enabled":true,"preset":null,"params":{"exposure":0,"contrast":1,)"
    R"("saturation":1,"vibrance":0,"temperature":0,"tint":0,"sharpen":0,"vignette":0,"bloom":0,"tonemap":0}}})";

std::vector<Json> statuses(const EventStream& events) {
    std::vector<Json> out;
    for (const auto& e : events.named("shaders://status")) out.push_back(e.data);
    return out;
}

bool logged(const testing::TestHostProcess& host, const std::string& level, const std::string& area,
            const std::string& message) {
    for (const auto& entry : ok_of(host.invoke("logs_tail", R"({"limit":400})")))
        if (entry["level"] == level && entry["area"] == area && entry["msg"] == message) return true;
    return false;
}

// Threads of the host named "corvyn-shaders".
int shader_threads(pid_t host) {
    int n = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(host) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name == "corvyn-shaders";
    }
    return n;
}

struct Stacking {
    std::vector<Window> children;  // the root's children, bottom first
    std::optional<Window> overlay;
};

Stacking stacking(Display* d) {
    Stacking s;
    // A window listed can be gone by the time it is read (the overlay, at a stop): the test
    // server's connection drops its BadWindow.
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        s.children.assign(children, children + count);
        if (children) XFree(children);
    }
    for (Window w : s.children) {
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint)) {
            if (hint.res_class && std::string(hint.res_class) == "CorvynShaderOverlay") s.overlay = w;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
    }
    return s;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    bool operator==(const Geometry&) const = default;
};

std::optional<Geometry> geometry(Display* d, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return std::nullopt;
    return Geometry{a.x, a.y, a.width, a.height, a.map_state == IsViewable};
}

// The screen's pixels (0xRRGGBB) of a rectangle.
std::vector<std::uint32_t> screen_pixels(Display* d, int x, int y, int width, int height) {
    std::vector<std::uint32_t> out;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return out;
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) out.push_back(static_cast<std::uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
}

int channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

// Whether each pixel of the card area at (x, y) is `expected(card colour, col, row)` within 1.
bool card_matches(Display* d, int x, int y, const std::function<std::uint32_t(std::uint32_t, int, int)>& expected,
                  std::string* why = nullptr) {
    const auto pixels = screen_pixels(d, x, y, kCardWidth, kCardHeight);
    if (pixels.size() != static_cast<size_t>(kCardWidth * kCardHeight)) return false;
    for (int row = 0; row < kCardHeight; ++row)
        for (int col = 0; col < kCardWidth; ++col) {
            const std::uint32_t want = expected(kCard[static_cast<size_t>(col / 40)], col, row);
            const std::uint32_t got = pixels[static_cast<size_t>(row * kCardWidth + col)];
            for (int shift : {16, 8, 0})
                if (std::abs(channel(want, shift) - channel(got, shift)) > 1) {
                    if (why) *why = fmt::format("({}, {}): {:06x} instead of {:06x}", col, row, got, want);
                    return false;
                }
        }
    return true;
}

std::uint32_t map_channels(std::uint32_t rgb, const std::function<double(double)>& f) {
    std::uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const double v = std::clamp(f(channel(rgb, shift) / 255.0), 0.0, 1.0);
        out |= static_cast<std::uint32_t>(std::lround(v * 255.0)) << shift;
    }
    return out;
}

struct OverlayHost {
    // With `held_join` the player joins its game only when the test calls join().
    explicit OverlayHost(std::vector<std::string> xvfb = {}, bool held_join = false, bool enabled = true)
        : server(std::move(xvfb)) {
        if (!server.display()) return;
        Json config{{"windowHz", 30}, {"card", true}};
        if (held_join) config["joinAfter"] = join_file().string();
        player = roblox.install_player("version-0123456789abcdef", config) / "RobloxPlayerBeta.exe";
        {
            testing::ScopedEnv display("DISPLAY", server.name());
            pid = testing::FakeRoblox::spawn(player, {"roblox://placeId=1818"}, player.parent_path());
        }
        run = roblox.wait_for_run(player);
        std::string settings = kNeutralSettings;
        if (!enabled) settings.replace(settings.find(R"("enabled":true)"), 14, R"("enabled":false)");
        testing::write_text(dir / "roaming" / "Corvyn" / "settings.json", settings);
        host.emplace(corvyn::testing::testhost_program(), dir,
                     std::map<std::string, std::string>{
                         {"LOCALAPPDATA", roblox.local_app_data().string()},
                         {"CORVYN_TESTHOST_WEB", "http://127.0.0.1:" + std::to_string(web.port())},
                         {"CORVYN_TESTHOST_PROCESSES_UNDER", roblox.local_app_data().string()},
                         {"CORVYN_TESTHOST_DISPLAY", server.name()},
                         {"GALLIUM_DRIVER", testing::XServer::gl_driver()}});
        events.emplace(*host);
    }
    ~OverlayHost() {
        host.reset();
        if (pid > 0) testing::end_fake_program(pid, player);
    }

    fs::path join_file() const { return dir / "join"; }
    void join() const { testing::write_text(join_file(), ""); }

    // The player's window: the root's child that isn't the overlay or the test's own.
    std::optional<Window> game() {
        for (Window w : stacking(server.display()).children) {
            long* data = nullptr;
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* raw = nullptr;
            Atom pid_atom = XInternAtom(server.display(), "_NET_WM_PID", False);
            if (XGetWindowProperty(server.display(), w, pid_atom, 0, 1, False, AnyPropertyType, &type, &format,
                                   &count, &after, &raw) == Success &&
                raw) {
                data = reinterpret_cast<long*>(raw);
                const bool mine = count == 1 && *data == pid;
                XFree(raw);
                if (mine) return w;
            }
        }
        return std::nullopt;
    }

    // Until the last status heard is "running": the overlay can be on the screen before that
    // report has come through the event stream.
    bool wait_running(std::chrono::milliseconds timeout = kHang) {
        return events->wait_for(
            [](const std::vector<Event>& all) {
                for (auto e = all.rbegin(); e != all.rend(); ++e)
                    if (e->name == "shaders://status") return e->data["state"] == "running";
                return false;
            },
            timeout);
    }

    bool wait_status(size_t count, std::chrono::milliseconds timeout = kHang) {
        return events->wait_for(
            [&](const std::vector<Event>& all) {
                size_t n = 0;
                for (const auto& e : all) n += e.name == "shaders://status";
                return n >= count;
            },
            timeout);
    }

    // The overlay directly over the card at (x, y), shown.
    bool overlay_over(int x, int y, std::chrono::milliseconds timeout) {
        return testing::eventually(
            [&] {
                auto s = stacking(server.display());
                if (!s.overlay) return false;
                auto g = geometry(server.display(), *s.overlay);
                return g && *g == Geometry{x, y, kCardWidth, kCardHeight, true};
            },
            timeout);
    }

    // Appends the leave line to the player's log, as Roblox writes it.
    void write_leave_line() {
        std::ofstream log((*run)["log"].get<std::string>(), std::ios::app);
        char pid_hex[16];
        std::snprintf(pid_hex, sizeof pid_hex, "%x", pid);
        const auto now = std::chrono::system_clock::now();
        const std::time_t t = std::chrono::system_clock::to_time_t(now);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char stamp[64];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
        log << stamp << ",0.000000," << pid_hex << ",6 [FLog::SingleSurfaceApp] leaveUGCGameInternal\n";
    }

    testing::XServer server;
    testing::FakeRoblox roblox;
    fs::path player;
    int pid = -1;
    std::optional<Json> run;
    testing::ClosedPort web;
    testing::TempDir dir;
    std::optional<testing::TestHostProcess> host;
    std::optional<EventStream> events;
};

void patch(const testing::TestHostProcess& host, const std::string& patch_json) {
    ASSERT_TRUE(ok_of(host.invoke("settings_update", R"({"patch":)" + patch_json + "}")).is_object());
}

TEST(TestHostShaders, TheLookIsDrawnOverThePlayersWindowWhileInAGame) {
    OverlayHost h({}, true);
    if (!h.server.display()) GTEST_SKIP() << "no X server could be started";
    ASSERT_TRUE(h.run);
    Display* d = h.server.display();
    auto& host = *h.host;
    auto& events = *h.events;

    const Json info = ok_of(host.invoke("shaders_info"));
    EXPECT_EQ(info["status"], Json::parse(R"({"state":"off"})"));
    ASSERT_EQ(info["presets"].size(), 7u);
    EXPECT_EQ(info["presets"][0], Json::parse(R"({"id":"vivid","label":"Vivid"})"));
    EXPECT_EQ(info["presets"][6], Json::parse(R"({"id":"noir","label":"Noir"})"));

    // Running, not yet in a game: nothing starts.
    ASSERT_EQ(ok_of(host.invoke("bootstrap"))["robloxRunning"], true);
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(statuses(events).empty()) << events.describe();
    EXPECT_EQ(shader_threads(host.pid()), 0);

    // The join starts it: waiting or running first, then running.
    h.join();
    ASSERT_TRUE(events.wait_for(
        [](const std::vector<Event>& all) {
            for (const auto& e : all)
                if (e.name == "shaders://status" && e.data["state"] == "running") return true;
            return false;
        },
        kHang))
        << events.describe();
    const auto first = statuses(events);
    EXPECT_TRUE(first[0]["state"] == "waiting" || first[0]["state"] == "running") << first[0];
    EXPECT_TRUE(logged(host, "INFO", "shade.imp", "Shaders running over Roblox's window"));

    // The neutral look shows the card as it is, exactly over the client area.
    ASSERT_TRUE(h.overlay_over(0, 0, kHang));
    std::string why;
    EXPECT_TRUE(testing::eventually([&] { return card_matches(d, 0, 0, [](std::uint32_t c, int, int) { return c; }, &why); },
                                    kHang))
        << why;
    const size_t settled = statuses(events).size();

    // Exposure 1 doubles and clamps.
    patch(host, R"({"shaders":{"params":{"exposure":1}}})");
    EXPECT_TRUE(testing::eventually(
        [&] {
            return card_matches(
                d, 0, 0, [](std::uint32_t c, int, int) { return map_channels(c, [](double v) { return v * 2; }); }, &why);
        },
        kHang))
        << why;
    // Vignette 1: black corners, the centre as it is.
    patch(host, R"({"shaders":{"params":{"exposure":0,"vignette":1}}})");
    EXPECT_TRUE(testing::eventually(
        [&] {
            const auto corners = screen_pixels(d, 0, 0, 1, 1).at(0) | screen_pixels(d, kCardWidth - 1, 0, 1, 1).at(0) |
                                 screen_pixels(d, 0, kCardHeight - 1, 1, 1).at(0) |
                                 screen_pixels(d, kCardWidth - 1, kCardHeight - 1, 1, 1).at(0);
            const auto centre = screen_pixels(d, kCardWidth / 2, kCardHeight / 2, 1, 1).at(0);
            return (corners & 0xFEFEFE) == 0 && std::abs(channel(centre, 0) - 0xFF) <= 1 && channel(centre, 16) <= 1;
        },
        kHang));
    // Contrast through the settings: the next frames use it, and no status is published.
    patch(host, R"({"shaders":{"params":{"vignette":0,"contrast":1.5}}})");
    EXPECT_TRUE(testing::eventually(
        [&] {
            return card_matches(d, 0, 0,
                                [](std::uint32_t c, int, int) {
                                    return map_channels(c, [](double v) { return (v - 0.5) * 1.5 + 0.5; });
                                },
                                &why);
        },
        kHang))
        << why;
    patch(host, R"({"shaders":{"params":{"contrast":1}}})");
    EXPECT_EQ(statuses(events).size(), settled) << events.describe();

    // A click on the overlay reaches the player's window; the focus stays where it was.
    const auto game = h.game();
    ASSERT_TRUE(game);
    Window focus_before = None;
    int revert = 0;
    XGetInputFocus(d, &focus_before, &revert);
    XTestFakeMotionEvent(d, -1, 20, 30, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    const fs::path clicks = fs::path(h.player).concat(".clicks");
    EXPECT_TRUE(testing::eventually(
        [&] {
            std::ifstream in(clicks);
            std::string line;
            std::getline(in, line);
            return line == "20 30";
        },
        kHang));
    Window focus_after = None;
    XGetInputFocus(d, &focus_after, &revert);
    EXPECT_EQ(focus_after, focus_before);

    // The overlay follows the window.
    XMoveWindow(d, *game, 200, 150);
    XSync(d, False);
    EXPECT_TRUE(h.overlay_over(200, 150, kHang));
    // Another window put between them: the overlay goes back directly above the game, below it.
    Window other = h.server.make_window(0, 250, 200, 100, 100, true);
    XWindowChanges between{};
    between.sibling = *game;
    between.stack_mode = Above;
    XConfigureWindow(d, other, CWSibling | CWStackMode, &between);
    XSync(d, False);
    EXPECT_TRUE(testing::eventually(
        [&] {
            const auto s = stacking(d);
            const auto at = [&](Window w) { return std::find(s.children.begin(), s.children.end(), w) - s.children.begin(); };
            return s.overlay && at(*s.overlay) == at(*game) + 1 && at(other) == at(*s.overlay) + 1;
        },
        kHang));
    // Unmapped: hidden; mapped again: shown.
    XUnmapWindow(d, *game);
    XSync(d, False);
    EXPECT_TRUE(testing::eventually(
        [&] {
            auto s = stacking(d);
            return s.overlay && !geometry(d, *s.overlay)->viewable;
        },
        kHang));
    XMapWindow(d, *game);
    XSync(d, False);
    EXPECT_TRUE(h.overlay_over(200, 150, kHang));

    // Off and on at once: only the new thread's reports follow the Off.
    const size_t before_switch = statuses(events).size();
    patch(host, R"({"shaders":{"enabled":false}})");
    patch(host, R"({"shaders":{"enabled":true}})");
    ASSERT_TRUE(h.wait_status(before_switch + 2, kHang));
    ASSERT_TRUE(testing::eventually(
        [&] { return statuses(events).back()["state"] == "running"; }, kHang));
    {
        const auto all = statuses(events);
        EXPECT_EQ(all[before_switch], Json::parse(R"({"state":"off"})"));
        for (size_t i = before_switch + 1; i < all.size(); ++i) EXPECT_NE(all[i]["state"], "off") << events.describe();
    }
    ASSERT_TRUE(h.overlay_over(200, 150, kHang));

    // The player's window closes while it runs: waiting, again and again.
    const size_t before_close = statuses(events).size();
    XDestroyWindow(d, *game);
    XSync(d, False);
    ASSERT_TRUE(h.wait_status(before_close + 2, kHang));
    for (size_t i = before_close; i < statuses(events).size(); ++i)
        EXPECT_EQ(statuses(events)[i], Json::parse(R"({"state":"waiting"})"));
    EXPECT_FALSE(stacking(d).overlay);

    // The leave line: off at once, and nothing of that thread afterwards. A "waiting" the
    // thread had already reported on its own may land just before the off.
    const size_t before_leave = statuses(events).size();
    h.write_leave_line();
    ASSERT_TRUE(testing::eventually(
        [&] {
            const auto all = statuses(events);
            return all.size() > before_leave && all.back() == Json::parse(R"({"state":"off"})");
        },
        kHang))
        << events.describe();
    const size_t after_leave = statuses(events).size();
    {
        const auto all = statuses(events);
        for (size_t i = before_leave; i + 1 < all.size(); ++i)
            EXPECT_EQ(all[i], Json::parse(R"({"state":"waiting"})")) << events.describe();
    }
    EXPECT_TRUE(testing::eventually([&] { return shader_threads(host.pid()) == 0; }, kHang));
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(statuses(events).size(), after_leave) << events.describe();
}

// Switched on again and again over a player's window away from the screen's corner: each new
// overlay is first seen over the window, nowhere else.
TEST(TestHostShaders, EachOverlayIsFirstMappedOverThePlayersWindow) {
    OverlayHost h({}, false, false);
    if (!h.server.display()) GTEST_SKIP() << "no X server could be started";
    ASSERT_TRUE(h.run);
    Display* d = h.server.display();
    std::optional<Window> game;
    ASSERT_TRUE(testing::eventually([&] { return (game = h.game()).has_value(); }, kHang));
    XMoveResizeWindow(d, *game, 200, 150, 480, 320);
    XSync(d, False);
    testing::OverlayWatcher watcher(h.server.name(), *game);
    ASSERT_TRUE(watcher.read_until([&] { return watcher.game() == testing::WatchedGeometry{200, 150, 480, 320}; }));
    // In a game before the overlay is switched on.
    ASSERT_TRUE(testing::eventually([&] { return ok_of(h.host->invoke("playing_get"))["now"].is_object(); }, kHang));
    constexpr int kStarts = 4;
    for (int start = 0; start < kStarts; ++start) {
        patch(*h.host, R"({"shaders":{"enabled":true}})");
        EXPECT_TRUE(watcher.read_until([&] { return watcher.overlay_over_game(); }))
            << "start " << start << "\n" << h.events->describe();
        patch(*h.host, R"({"shaders":{"enabled":false}})");
        EXPECT_TRUE(watcher.read_until([&] { return !watcher.overlay(); })) << "start " << start;
    }
    EXPECT_EQ(watcher.overlays_made(), kStarts);
    std::string faults;
    for (const auto& fault : watcher.faults()) faults += fault + "\n";
    EXPECT_TRUE(watcher.faults().empty()) << faults;
}

TEST(TestHostShaders, TheLeaveLineRemovesTheOverlayAtOnce) {
    OverlayHost h;
    if (!h.server.display()) GTEST_SKIP() << "no X server could be started";
    ASSERT_TRUE(h.run);
    Display* d = h.server.display();
    ASSERT_TRUE(h.overlay_over(0, 0, kHang)) << h.events->describe();
    ASSERT_TRUE(h.wait_running()) << h.events->describe();
    const size_t before = statuses(*h.events).size();
    h.write_leave_line();
    ASSERT_TRUE(h.wait_status(before + 1, kHang));
    EXPECT_EQ(statuses(*h.events).back(), Json::parse(R"({"state":"off"})"));
    EXPECT_TRUE(testing::eventually([&] { return !stacking(d).overlay; }, kHang));
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(statuses(*h.events).size(), before + 1) << h.events->describe();
}

TEST(TestHostShaders, WithoutGlxItFailsAndTriesAgain) {
    OverlayHost h({"-extension", "GLX"});
    if (!h.server.display()) GTEST_SKIP() << "no X server could be started";
    ASSERT_TRUE(h.run);
    auto& host = *h.host;
    auto& events = *h.events;
    ASSERT_TRUE(events.wait_for(
        [](const std::vector<Event>& all) {
            for (const auto& e : all)
                if (e.name == "shaders://status" && e.data["state"] == "failed") return true;
            return false;
        },
        kHang))
        << events.describe();
    const Json failed = statuses(events).back();
    const std::string detail = failed["detail"].get<std::string>();
    EXPECT_EQ(detail.rfind("OpenGL: ", 0), 0u) << detail;
    EXPECT_TRUE(logged(host, "WARN", "shade", "Shaders stopped: " + detail));
    const size_t count = statuses(events).size();
    // Tried again after its wait, from scratch, with the same outcome.
    ASSERT_TRUE(h.wait_status(count + 1, kHang));
    EXPECT_EQ(statuses(events).back(), failed);

    // Off during the wait: off at once, and the thread is gone soon after.
    patch(host, R"({"shaders":{"enabled":false}})");
    EXPECT_TRUE(testing::eventually([&] { return statuses(events).back() == Json::parse(R"({"state":"off"})"); }, kHang));
    EXPECT_TRUE(testing::eventually([&] { return shader_threads(host.pid()) == 0; }, kHang));
}

}  // namespace
}  // namespace corvyn
