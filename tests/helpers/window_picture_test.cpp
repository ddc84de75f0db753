/*
 * Builds synthetic window pictures pixel by pixel and checks that nothing_drawn and look_for_frame
 * tell a drawn frame from a blank window, a bare backdrop, a stray line or an empty sidebar or
 * page. paint calls a colour function for every pixel in row order. backdrop supplies a smooth
 * gradient, and frame lays a lighter sidebar, its one-pixel edge and two light text boxes over it
 * as a Layout directs. Each case states what both readers should report for its picture.
 */
#include "helpers/window_picture.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvyn::test_helpers {
namespace {

struct Rgb {
    int r, g, b;
};

constexpr int kWidth = 400;
constexpr int kHeight = 200;
// The edge sits inside the left two fifths of the window, columns up to 160 of 400, which is where
// look_for_frame searches.
constexpr int kEdge = 86;

Picture paint(const std::function<Rgb(int x, int y)>& colour) {
    Picture p{kWidth, kHeight, {}};
    p.rgb.reserve(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Rgb c = colour(x, y);
            p.rgb.insert(p.rgb.end(),
                         {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                          static_cast<std::uint8_t>(c.b)});
        }
    return p;
}

// The backdrop: a dark violet glow that fades smoothly across the window.
Rgb backdrop(int x, int y) {
    // glow runs from 0 at the left and bottom edges toward 1 at the top right. Between
    // neighbouring columns a channel moves by at most about 24/400 of a level, so the gradient
    // never passes for a drawn line.
    const double glow =
        (static_cast<double>(x) / kWidth) * (1.0 - static_cast<double>(y) / kHeight);
    return {11 + static_cast<int>(24 * glow), 10 + static_cast<int>(20 * glow),
            20 + static_cast<int>(48 * glow)};
}

Rgb lighter(Rgb c, int by) {
    return {c.r + by, c.g + by, c.b + by};
}

bool in_box(int x, int y, int left, int top) {
    return x >= left && x < left + 12 && y >= top && y < top + 5;
}

struct Layout {
    int edge_x = kEdge;
    int edge_rows = kHeight;  // how far down the edge line reaches
    bool sidebar_text = true;
    bool page_text = true;
};

Picture frame(Layout layout) {
    return paint([layout](int x, int y) {
        Rgb c = backdrop(x, y);
        // The sidebar is 6 lighter and the edge 22 lighter than the backdrop, so the edge column
        // stands about 16 above its left neighbour and 22 above its right one. Both are past the
        // step of 6 that a line needs.
        if (x < layout.edge_x) c = lighter(c, 6);
        if (x == layout.edge_x && y < layout.edge_rows) c = lighter(c, 22);
        if ((layout.sidebar_text && in_box(x, y, 20, 40)) ||
            (layout.page_text && in_box(x, y, 250, 30)))
            c = {242, 240, 250};
        return c;
    });
}

TEST(WindowPicture, TellsTheDrawnFrameFromWhatShowsBeforeIt) {
    struct Case {
        const char* what;
        Picture picture;
        bool blank;
        std::optional<int> edge;
        bool drawn;
    };
    const Case cases[] = {
        {"a window nothing was drawn in", paint([](int, int) {
             return Rgb{0, 0, 0};
         }),
         true, std::nullopt, false},
        {"only the backdrop (the splash)", paint(backdrop), false, std::nullopt, false},
        {"only the page colour", paint([](int, int) {
             return Rgb{11, 10, 20};
         }),
         false, std::nullopt, false},
        {"the sidebar beside the page", frame({}), false, kEdge, true},
        {"a line down part of the window only", frame({.edge_rows = kHeight / 2}), false,
         std::nullopt, false},
        {"a line in the right part of the window", frame({.edge_x = kWidth / 2}), false,
         std::nullopt, false},
        {"the sidebar with nothing in it", frame({.sidebar_text = false}), false, kEdge, false},
        {"the sidebar beside an empty page", frame({.page_text = false}), false, kEdge, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nothing_drawn(c.picture), c.blank);
        const FrameSighting seen = look_for_frame(c.picture);
        EXPECT_EQ(seen.sidebar_edge, c.edge) << seen.describe();
        EXPECT_EQ(seen.drawn(), c.drawn) << seen.describe();
    }
}

TEST(WindowPicture, APictureOfTheWrongSizeShowsNothing) {
    Picture torn = frame({});
    // After halving, the buffer's size no longer equals width × height × 3, so look_for_frame
    // returns an empty sighting before it reads any pixel.
    torn.rgb.resize(torn.rgb.size() / 2);
    EXPECT_FALSE(look_for_frame(torn).drawn());
}

}  // namespace
}  // namespace corvyn::test_helpers
