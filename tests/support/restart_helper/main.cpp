// A stand-in for the running program in the restart check: it installs the package named in
// CORVYN_HELPER_PACKAGE (signed for 0.4.0, key and signature in CORVYN_HELPER_KEY and
// CORVYN_HELPER_SIGNATURE) over its own executable, then starts that executable again with the
// arguments it was given and ends with 0, as the program does after an update.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/updater.h"
#include "platform/environment.h"
#include "platform/processes.h"

int main(int argc, char** argv) {
    using namespace corvyn;
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    auto self = platform::executable_path();
    if (!self) return 3;
    auto installed = app::install_package(env("CORVYN_HELPER_PACKAGE"), *self, env("CORVYN_HELPER_KEY"),
                                          env("CORVYN_HELPER_SIGNATURE"), "0.4.0");
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().c_str());
        return 4;
    }
    platform::StartRequest again;
    again.program = *self;
    again.working_dir = std::filesystem::current_path();
    again.arguments.assign(argv + 1, argv + argc);
    if (!platform::make_system_processes()->start(again)) return 5;
    return 0;
}
