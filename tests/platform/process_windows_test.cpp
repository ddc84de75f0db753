/*
 * Tests how processes and windows are picked from lists of top-level windows. The free functions
 * pids_with_visible_window and choose_largest_window are checked on hand-built lists. The
 * headless, fake and X11 implementations are then checked to answer by the same rules. A window
 * shows its process only when it is shown and not owned by another window, and the largest choice
 * also needs a non-empty client area. The X11 test builds real windows on a server started for it
 * and is skipped when no server can be started.
 */
#include "platform/process_windows.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/linux/linux_processes.h"
#include "platform/linux/x11_process_windows.h"
#include "support/fake_process_windows.h"
#include "support/x_server.h"

namespace corvyn::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::shown_window;
using testing::XServer;

// Builds a window record in field order: handle, owning pid, shown, owned by another window, and
// client rectangle, where nullopt stands for a rectangle that couldn't be read.
TopLevelWindow window(WindowHandle handle, std::uint32_t pid, bool visible, bool owned,
                      std::optional<ClientRect> client) {
    return TopLevelWindow{handle, pid, visible, owned, client};
}

TEST(ProcessWindows, OnlyVisibleUnownedWindowsShowAProcess) {
    const std::vector<TopLevelWindow> windows = {
        window(1, 10, false, false, ClientRect{0, 0, 800, 600}),  // hidden
        window(2, 11, true, true, ClientRect{0, 0, 800, 600}),    // a dialog of another window
        window(3, 12, true, false, ClientRect{0, 0, 0, 0}),       // shown, empty client area
        window(4, 13, true, false, std::nullopt),                 // shown, rectangle unreadable
        window(5, 11, false, false, ClientRect{0, 0, 10, 10}),
        shown_window(6, 14),
    };
    // The expected answer is {14, 12, 13}. It follows the order of pids and lists 14 once though
    // it is asked twice. It drops 10 (hidden), 11 (hidden or owned) and 99 (no window), and keeps
    // 12 and 13, because an empty or unreadable client area doesn't stop a window from showing its
    // process.
    const std::vector<std::uint32_t> pids = {14, 10, 11, 12, 13, 14, 99};
    EXPECT_EQ(pids_with_visible_window(windows, pids), (std::vector<std::uint32_t>{14, 12, 13}));
    EXPECT_TRUE(pids_with_visible_window(windows, std::vector<std::uint32_t>{}).empty());
}

TEST(ProcessWindows, TheLargestNonEmptyClientAreaWinsAndTheFirstOfEqualsStays) {
    const std::vector<TopLevelWindow> windows = {
        window(1, 10, true, false, ClientRect{0, 0, 0, 5000}),
        window(2, 10, true, true, ClientRect{0, 0, 4000, 4000}),  // owned
        window(3, 10, false, false, ClientRect{0, 0, 4000, 4000}),  // hidden
        window(4, 20, true, false, ClientRect{5, 6, 300, 200}),
        window(5, 10, true, false, ClientRect{7, 8, 200, 300}),   // same area as 4, later
        window(6, 30, true, false, ClientRect{0, 0, 1920, 1080}), // not wanted
        window(7, 10, true, false, ClientRect{0, 0, 100, 100}),
    };
    // Traced: window 1 has zero width, 2 is owned, 3 is hidden and 6 belongs to pid 30. Of the
    // rest, 4 and 5 both have an area of 60000 and 7 has 10000, so 4 wins as the earlier of the
    // equals.
    const std::vector<std::uint32_t> wanted = {10, 20};
    auto choice = choose_largest_window(windows, wanted);
    ASSERT_TRUE(choice);
    EXPECT_EQ(*choice, (WindowChoice{4, 20, ClientRect{5, 6, 300, 200}}));

    // Areas too large for 32 bits compare correctly.
    const std::vector<TopLevelWindow> huge = {
        window(1, 10, true, false, ClientRect{0, 0, 70000, 70000}),
        window(2, 10, true, false, ClientRect{0, 0, 80000, 70000}),
    };
    // 70000 by 70000 is 4.9e9 and 80000 by 70000 is 5.6e9, both beyond 32 bits, so the wider
    // window 2 must win.
    EXPECT_EQ(choose_largest_window(huge, wanted)->handle, 2u);
    EXPECT_FALSE(choose_largest_window(windows, std::vector<std::uint32_t>{99}));
}

TEST(ProcessWindows, WithoutADisplayEveryLiveProcessHasAVisibleWindow) {
    // A child that exits at once and is reaped leaves a pid whose process has ended.
    pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);

    const std::uint32_t self = static_cast<std::uint32_t>(getpid());
    const std::uint32_t parent = static_cast<std::uint32_t>(getppid());
    // The ended pid is dropped and the repeated self is listed once, so only self and parent
    // remain, in the order asked.
    const std::vector<std::uint32_t> pids = {static_cast<std::uint32_t>(ended), self, parent, self};
    HeadlessProcessWindows headless;
    EXPECT_EQ(headless.pids_with_visible_window(pids), (std::vector<std::uint32_t>{self, parent}));
    EXPECT_FALSE(headless.largest_window(pids));
    EXPECT_FALSE(headless.is_visible(1));
    EXPECT_FALSE(headless.client_rect(1));

    // A display that can't be reached answers the same way.
    X11ProcessWindows unreachable(":4093");
    // Opening this display fails, and the X11 implementation then gives the same answers as the
    // headless one.
    EXPECT_EQ(unreachable.pids_with_visible_window(pids), (std::vector<std::uint32_t>{self, parent}));
    EXPECT_FALSE(unreachable.largest_window(pids));
}

TEST(ProcessWindows, TheFakeAppliesTheSameRules) {
    testing::FakeProcessWindows fake;
    fake.set_windows({shown_window(1, 10, 300, 200), window(2, 11, false, false, ClientRect{}),
                      shown_window(3, 10, 640, 480)});
    const std::vector<std::uint32_t> pids = {11, 10};
    EXPECT_EQ(fake.pids_with_visible_window(pids), std::vector<std::uint32_t>{10});
    EXPECT_EQ(fake.largest_window(pids)->handle, 3u);
    // Each of the two queries above went through the window list once.
    EXPECT_EQ(fake.enumerations(), 2);
    EXPECT_FALSE(fake.is_visible(2));
    EXPECT_EQ(fake.client_rect(1), (ClientRect{0, 0, 300, 200}));
    EXPECT_FALSE(fake.client_rect(9));
}

TEST(ProcessWindows, X11WindowsAreMatchedByTheirPid) {
    XServer server;
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    Display* d = server.display();

    // Pid 4242 gets a 300x200 window, a 900x700 dialog made transient for it, and a 400x300
    // window. The dialog is largest but owned, so the 400x300 window is the one chosen.
    Window small = server.make_window(4242, 10, 20, 300, 200, true);
    Window dialog = server.make_window(4242, 0, 0, 900, 700, true);
    XSetTransientForHint(d, dialog, small);
    Window large = server.make_window(4242, 50, 60, 400, 300, true);
    Window hidden = server.make_window(4343, 0, 0, 100, 100, false);
    // Minimised: unmapped, but its window manager state says iconic.
    Window minimised = server.make_window(4545, 0, 0, 100, 100, false);
    Atom wm_state = XInternAtom(d, "WM_STATE", False);
    // WM_STATE holds a state and an icon window; Xlib takes a format-32 property as an array of
    // long.
    long iconic[2] = {IconicState, None};
    XChangeProperty(d, minimised, wm_state, wm_state, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(iconic), 2);
    // A window manager's frame holding the client window.
    Window frame = server.make_window(0, 100, 100, 500, 500, true);
    // The client window sits at (5, 25) inside a frame at (100, 100) whose pid is 0, so its client
    // rectangle is expected in root coordinates at (105, 125).
    Window framed = server.make_window(4646, 5, 25, 490, 470, true, frame);
    server.make_window(0, 0, 0, 50, 50, true);  // says nothing about its process
    XSync(d, False);

    X11ProcessWindows windows(server.name());
    const std::vector<std::uint32_t> pids = {4343, 4242, 4545, 4646, 9999};
    // 4343 is hidden and 9999 has no window. 4545 counts through its iconic WM_STATE, and 4646
    // through the window inside the frame.
    EXPECT_EQ(windows.pids_with_visible_window(pids),
              (std::vector<std::uint32_t>{4242, 4545, 4646}));

    auto choice = windows.largest_window(std::vector<std::uint32_t>{4242});
    ASSERT_TRUE(choice);
    EXPECT_EQ(*choice, (WindowChoice{large, 4242, ClientRect{50, 60, 400, 300}}));
    auto in_frame = windows.largest_window(std::vector<std::uint32_t>{4646, 4343});
    ASSERT_TRUE(in_frame);
    EXPECT_EQ(*in_frame, (WindowChoice{framed, 4646, ClientRect{105, 125, 490, 470}}));

    EXPECT_TRUE(windows.is_visible(small));
    EXPECT_FALSE(windows.is_visible(hidden));
    EXPECT_TRUE(windows.is_visible(minimised));
    EXPECT_EQ(windows.client_rect(small), (ClientRect{10, 20, 300, 200}));

    // A window that is gone is simply not there; the X error doesn't end the process.
    XDestroyWindow(d, small);
    XSync(d, False);
    // Queries for the destroyed handle come back false or empty instead of failing, and the choice
    // for 4242 still finds the window that remains.
    EXPECT_FALSE(windows.is_visible(small));
    EXPECT_FALSE(windows.client_rect(small));
    EXPECT_EQ(windows.largest_window(std::vector<std::uint32_t>{4242})->handle, large);
}

}  // namespace
}  // namespace corvyn::platform
