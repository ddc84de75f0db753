#include "helpers/window_picture.h"

namespace corvyn::test_helpers {

namespace {

// The dark page's backdrop and surfaces stay far below this; its text and icons reach above.
constexpr int kTextLight = 150;
// A few stray light pixels are not text.
constexpr int kTextPixels = 20;
// How much lighter than both its sides a column must be to count as a drawn line. Neighbouring
// columns of the backdrop's gradient differ by a step or two.
constexpr int kLineStep = 6;

// How light each pixel is, 0 to 255, row after row.
struct Lightness {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> values;

    explicit Lightness(const Picture& p) : width(p.width), height(p.height) {
        values.reserve(static_cast<std::size_t>(width) * height);
        for (std::size_t i = 0; i + 2 < p.rgb.size(); i += 3)
            values.push_back(static_cast<std::uint8_t>(
                (299 * p.rgb[i] + 587 * p.rgb[i + 1] + 114 * p.rgb[i + 2]) / 1000));
    }
    int at(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; }
};

bool has_text(const Lightness& l, int from_x, int to_x) {
    int found = 0;
    for (int y = 0; y < l.height; ++y)
        for (int x = from_x; x < to_x; ++x)
            if (l.at(x, y) >= kTextLight && ++found >= kTextPixels) return true;
    return false;
}

}  // namespace

FrameSighting look_for_frame(const Picture& picture) {
    FrameSighting seen;
    if (picture.width < 3 || picture.height < 1 ||
        picture.rgb.size() != static_cast<std::size_t>(picture.width) * picture.height * 3)
        return seen;
    const Lightness light(picture);
    // The sidebar lies in the window's left part, wide or narrowed to an icon rail.
    const int last_x = picture.width * 2 / 5;
    for (int x = 1; x <= last_x && !seen.sidebar_edge; ++x) {
        int rows = 0;
        for (int y = 0; y < picture.height; ++y) {
            const int here = light.at(x, y);
            if (here >= light.at(x - 1, y) + kLineStep && here >= light.at(x + 1, y) + kLineStep)
                ++rows;
        }
        if (rows * 10 >= picture.height * 9) seen.sidebar_edge = x;
    }
    if (!seen.sidebar_edge) return seen;
    seen.sidebar_text = has_text(light, 0, *seen.sidebar_edge);
    seen.page_text = has_text(light, *seen.sidebar_edge + 1, picture.width);
    return seen;
}

bool nothing_drawn(const Picture& picture) {
    for (std::uint8_t value : picture.rgb)
        if (value != 0) return false;
    return true;
}

std::string FrameSighting::describe() const {
    if (!sidebar_edge) return "no sidebar edge";
    std::string text = "sidebar edge at x " + std::to_string(*sidebar_edge);
    text += sidebar_text ? ", text in the sidebar" : ", nothing drawn in the sidebar";
    text += page_text ? ", text in the page" : ", nothing drawn in the page";
    return text;
}

}  // namespace corvyn::test_helpers
