#pragma once

// Screenshots for the tests that run the real window under Xvfb: the whole screen through
// ImageMagick's `import`, and its colour count, so a blank screen can be told from a drawn page.

#include <filesystem>
#include <string>

namespace corvyn::test_helpers {

struct Screenshot {
    bool taken = false;
    long colours = 0;   // distinct colours in the picture; 1 means nothing was drawn
    std::string error;  // why it wasn't taken
};

// Takes a picture of the root window of $DISPLAY into `png`.
Screenshot take_screenshot(const std::filesystem::path& png);

}  // namespace corvyn::test_helpers
