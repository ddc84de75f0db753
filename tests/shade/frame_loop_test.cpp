/*
 * Drives FrameLoop::pass by hand against fakes for the game window, the overlay surface and the
 * frame counters, with a manual clock so every time limit is stepped exactly. A pass reads the
 * game's existence, visibility and placement, and publishes the placement to the shared
 * PlacementCell. It then weighs frame progress against the clock and places, hides or leaves the
 * overlay, returning Again, Ended or an error. The tests count place and hide calls to pin down
 * when the loop restacks and when it hides, and check the texts the loop ends with.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "shade/overlay.h"
#include "support/manual_clock.h"

namespace corvyn::shade {
namespace {

using namespace std::chrono_literals;

// Defaults to a live, shown window with a 640x360 client at (100, 50); tests change these fields
// between passes.
struct FakeGame final : GameWindowView {
    bool alive = true;
    bool visible = true;
    std::optional<ClientPlacement> where = ClientPlacement{100, 50, 640, 360, 0, 0};
    bool exists() override { return alive; }
    std::optional<ClientPlacement> placement() override { return where; }
    bool shown() override { return visible; }
};

struct FakeOverlay final : OverlaySurface {
    int places = 0;
    int hides = 0;
    bool above = false;
    bool mapped = false;
    ClientPlacement last;
    void pump() override {}
    bool directly_above_game() override { return above; }
    bool refuse = false;  // the window system won't put it there
    // Counts every attempt, refused or not. A refusal leaves the surface unmapped, the state the
    // loop has to cope with after a failed place.
    bool place(const ClientPlacement& p) override {
        ++places;
        if (refuse) {
            mapped = false;
            return false;
        }
        above = true;
        mapped = true;
        last = p;
        return true;
    }
    void hide() override {
        ++hides;
        mapped = false;
    }
};

struct FakeFrames final : FrameFeed {
    FrameProgress now;
    FrameProgress progress() override { return now; }
};

struct Loop {
    testing::ManualClock clock;
    FakeGame game;
    FakeOverlay overlay;
    FakeFrames frames;
    PlacementCell placement;
    std::atomic<bool> stop{false};
    FrameLoop loop{game, overlay, frames, placement, clock, stop};

    // Any error fails the current test here and is reported as Ended; tests that check errors call
    // loop.pass() directly.
    FrameLoop::Pass pass() {
        auto result = loop.pass();
        EXPECT_TRUE(result) << result.error().text;
        return result ? *result : FrameLoop::Pass::Ended;
    }
    // A presented frame bumps both counters; bumping only arrived stands for a frame drawn but
    // never presented.
    void present() {
        ++frames.now.arrived;
        ++frames.now.presented;
    }
};

TEST(FrameLoop, EndsWhenNoFrameCameWithinTenSeconds) {
    // Exactly ten seconds is still within the limit; a moment later is not.
    Loop l;
    l.clock.advance(10s);
    // No frame has been seen, so the ten-second limit counts from where the manual clock began.
    EXPECT_EQ(l.pass(), FrameLoop::Pass::Again);
    l.clock.advance(1ms);
    auto ended = l.loop.pass();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().text, "Roblox's window didn't send any frames to capture");
    // No frame was presented, so the overlay was never placed.
    EXPECT_EQ(l.overlay.places, 0);
}

TEST(FrameLoop, NoPlacementAreaCountsAsNoFrames) {
    Loop l;
    l.game.where = ClientPlacement{0, 0, 0, 0, 0, 0};
    l.frames.now.arrived = 5;  // frames arrive, none can be drawn
    l.clock.advance(10s + 1ms);
    EXPECT_FALSE(l.loop.pass());
}

TEST(FrameLoop, PausesAfterAFirstFrameDontEndIt) {
    Loop l;
    l.present();
    EXPECT_EQ(l.pass(), FrameLoop::Pass::Again);
    l.clock.advance(60s);
    EXPECT_EQ(l.pass(), FrameLoop::Pass::Again);
    // Once a frame was presented the ten-second limit no longer applies, even after a 60-second
    // gap.
    EXPECT_TRUE(l.loop.shown());
}

TEST(FrameLoop, ShownOnlyOnceAFrameWasPresentedAndPlacedOnce) {
    Loop l;
    EXPECT_EQ(l.pass(), FrameLoop::Pass::Again);
    EXPECT_EQ(l.overlay.places, 0);
    EXPECT_EQ(l.placement.get(), *l.game.where);  // the handler sees the placement from the start
    l.present();
    l.pass();
    l.pass();
    l.pass();
    // Passes with an unchanged placement and the overlay still above the game don't place it
    // again.
    EXPECT_EQ(l.overlay.places, 1);
    EXPECT_EQ(l.overlay.last, *l.game.where);
}

TEST(FrameLoop, ANewPlacementOrAWindowInBetweenRestacksOnce) {
    Loop l;
    l.present();
    l.pass();
    ASSERT_EQ(l.overlay.places, 1);
    l.game.where = ClientPlacement{300, 200, 640, 360, 0, 0};
    l.pass();
    l.pass();
    // A changed placement causes exactly one place across two passes and also reaches the
    // PlacementCell.
    EXPECT_EQ(l.overlay.places, 2);
    EXPECT_EQ(l.overlay.last.x, 300);
    EXPECT_EQ(l.placement.get().x, 300);
    l.overlay.above = false;  // another window came between
    l.pass();
    l.pass();
    EXPECT_EQ(l.overlay.places, 3);
}

TEST(FrameLoop, AnOverlayThatCantBePlacedStaysHiddenAndIsTriedAgain) {
    Loop l;
    l.present();
    l.overlay.refuse = true;
    l.pass();
    EXPECT_FALSE(l.loop.shown());
    EXPECT_FALSE(l.overlay.mapped);
    l.pass();
    // A refused place is tried again on every pass, so two passes make two attempts.
    EXPECT_EQ(l.overlay.places, 2);
    l.overlay.refuse = false;
    l.pass();
    EXPECT_TRUE(l.loop.shown());
    l.pass();
    // Once placed and still above, a further pass leaves the count at 3.
    EXPECT_EQ(l.overlay.places, 3);
    EXPECT_EQ(l.overlay.last, *l.game.where);
    // Refused while shown: the overlay doesn't stay where it was.
    l.game.where = ClientPlacement{300, 200, 640, 360, 0, 0};
    l.overlay.refuse = true;
    l.pass();
    EXPECT_FALSE(l.loop.shown());
    EXPECT_FALSE(l.overlay.mapped);
}

TEST(FrameLoop, HiddenWithinOnePassWhenTheGameCantBeSeen) {
    struct Case {
        const char* what;
        void (*change)(FakeGame&);
    };
    const Case cases[] = {
        {"minimised or unmapped", [](FakeGame& g) { g.visible = false; }},
        {"no client area", [](FakeGame& g) { g.where = ClientPlacement{10, 10, 0, 360, 0, 0}; }},
        {"placement unreadable", [](FakeGame& g) { g.where.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Loop l;
        l.present();
        l.pass();
        ASSERT_TRUE(l.overlay.mapped);
        c.change(l.game);
        l.pass();
        EXPECT_FALSE(l.overlay.mapped);
        EXPECT_FALSE(l.loop.shown());
        l.pass();
        // The hide happens once; a later pass with the game still unseen doesn't hide again.
        EXPECT_EQ(l.overlay.hides, 1);
        // Seen again: placed again on the next pass.
        l.game = FakeGame{};
        l.pass();
        EXPECT_TRUE(l.overlay.mapped);
        EXPECT_EQ(l.overlay.places, 2);
    }
}

TEST(FrameLoop, HiddenWhileTheGameDrawsButNothingIsPresented) {
    Loop l;
    l.present();
    l.pass();
    ASSERT_TRUE(l.overlay.mapped);
    l.frames.now.arrived += 3;  // drew, not presented
    l.pass();
    l.clock.advance(999ms);
    l.frames.now.arrived += 100;
    l.pass();
    EXPECT_TRUE(l.overlay.mapped);
    l.clock.advance(1ms);
    // Frames that arrive without being presented hide the overlay only after a full second of
    // clock time: at 999 ms it stays, at 1000 ms it goes.
    l.pass();
    EXPECT_FALSE(l.overlay.mapped);
    l.present();
    // A newly presented frame shows it again on the next pass.
    l.pass();
    EXPECT_TRUE(l.overlay.mapped);
}

TEST(FrameLoop, EndsWithoutAnErrorWhenTheWindowGoesOrTheStopFlagIsSet) {
    {
        Loop l;
        l.game.alive = false;
        // A vanished window ends the loop as Ended, not as an error.
        EXPECT_EQ(l.pass(), FrameLoop::Pass::Ended);
    }
    {
        Loop l;
        l.present();
        l.pass();
        l.stop = true;
        EXPECT_EQ(l.pass(), FrameLoop::Pass::Ended);
        // Even past the first-frame limit, the stop wins.
        Loop m;
        m.stop = true;
        m.clock.advance(11s);
        EXPECT_EQ(m.pass(), FrameLoop::Pass::Ended);
    }
}

TEST(FrameLoop, ALostContextEndsThePipeline) {
    Loop l;
    l.present();
    l.pass();
    // A fatal error from the frame feed ends the pass with that same text.
    l.frames.now.fatal = ShadeError{"OpenGL: the context was lost"};
    auto ended = l.loop.pass();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().text, "OpenGL: the context was lost");
}

TEST(ShadeError, LabelAndTextWithoutTrailingWhiteSpace) {
    // The text follows the label and ': ', with trailing spaces, tabs and line ends removed.
    // Leading space in the text is kept, hence the two spaces after the colon.
    EXPECT_EQ(shade_error("capture", "BadMatch (invalid parameter attributes)\r\n \t\v\f").text,
              "capture: BadMatch (invalid parameter attributes)");
    EXPECT_EQ(shade_error("OpenGL", " no GLX").text, "OpenGL:  no GLX");
}

}  // namespace
}  // namespace corvyn::shade
