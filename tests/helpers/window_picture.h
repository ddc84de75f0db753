#pragma once

// Reads a picture of Corvyn's window the way a user looks at it: is the page's frame drawn (the
// sidebar beside the page), or is the window blank, only the backdrop, or a picture left over
// from before the page was ready?

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvyn::test_helpers {

// An RGB picture, row after row, three bytes a pixel.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

struct FrameSighting {
    // The sidebar's right edge: a one-pixel line, lighter than both its sides, down the whole
    // height of the window near its left side.
    std::optional<int> sidebar_edge;
    bool sidebar_text = false;  // text or icons drawn left of the edge
    bool page_text = false;     // and right of it

    bool drawn() const { return sidebar_edge && sidebar_text && page_text; }
    std::string describe() const;
};

FrameSighting look_for_frame(const Picture& picture);

// Whether the picture is all black: what the screen shows of a transparent window before
// anything is drawn into it.
bool nothing_drawn(const Picture& picture);

}  // namespace corvyn::test_helpers
