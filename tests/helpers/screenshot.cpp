#include "helpers/screenshot.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace corvyn::test_helpers {

namespace {

// The command's standard output, or nothing when it couldn't run or failed.
bool run_capture(const std::string& command, std::string& out) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    char buffer[256];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int status = ::pclose(pipe);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Single-quoted for /bin/sh; the build tree may have spaces in its path.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

Screenshot take_screenshot(const std::filesystem::path& png) {
    Screenshot shot;
    std::string ignored;
    if (!run_capture("import -window root " + shell_quote(png.string()) + " 2>&1", ignored) ||
        !std::filesystem::exists(png)) {
        shot.error = "import failed: " + ignored;
        return shot;
    }
    shot.taken = true;
    std::string colours;
    if (run_capture("identify -format %k " + shell_quote(png.string()), colours))
        shot.colours = std::atol(colours.c_str());
    else
        shot.error = "identify failed";
    return shot;
}

}  // namespace corvyn::test_helpers
