#include <gtest/gtest.h>

#include "platform/linux/x11_errors.h"
#include "support/x_server.h"

namespace corvyn::platform {
namespace {

// The renderer quiets the display the overlay's connection already quiets: once the inner one
// has gone, the outer one still hears of the connection's errors.
TEST(QuietXErrors, OneInsideAnotherLeavesTheOuterOneRecording) {
    testing::XServer server;
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    Display* d = XOpenDisplay(server.name().c_str());
    ASSERT_TRUE(d);
    {
        QuietXErrors outer(d);
        {
            QuietXErrors inner(d);
            XMapWindow(d, 0x1fffff);  // no such window
            XSync(d, False);
            EXPECT_EQ(inner.take_error(), BadWindow);
        }
        XMapWindow(d, 0x1fffff);
        XSync(d, False);
        EXPECT_EQ(outer.take_error(), BadWindow);
        EXPECT_EQ(outer.take_error(), 0);
    }
    XCloseDisplay(d);
}

}  // namespace
}  // namespace corvyn::platform
