#include <gtest/gtest.h>

#include "support/x_server.h"

#include <X11/Xatom.h>

namespace corvyn::testing {
namespace {

// A window another program closes between two of the test's looks: the look fails, and the test
// program goes on (Xlib's default handler would have ended it on the BadWindow).
TEST(XServer, AWindowGoneBetweenTwoLooksFailsTheLookNotTheProgram) {
    XServer server;
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    Display* d = server.display();
    const Window w = server.make_window(4242, 10, 10, 50, 50, true);
    XDestroyWindow(d, w);
    XSync(d, False);

    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    EXPECT_NE(XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, AnyPropertyType, &type,
                                 &format, &count, &after, &data),
              Success);
    EXPECT_EQ(data, nullptr);
    XWindowAttributes attributes;
    EXPECT_EQ(XGetWindowAttributes(d, w, &attributes), 0);
    // The connection still works.
    const Window other = server.make_window(4243, 20, 20, 40, 40, true);
    EXPECT_NE(XGetWindowAttributes(d, other, &attributes), 0);
    EXPECT_EQ(attributes.width, 40);
}

}  // namespace
}  // namespace corvyn::testing
