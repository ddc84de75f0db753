#pragma once

// The folders a probe gives the program it starts: fresh ones in a new temporary folder, with
// the first run already done so the program opens on Home, pointed at by the environment the
// program is started with; and the end of that program once the probe has seen what it wanted.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvyn::bench {

inline std::optional<std::filesystem::path> make_fresh_home(const std::string& prefix) {
    namespace fs = std::filesystem;
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    if (!made) {
        std::fprintf(stderr, "couldn't make a temporary folder\n");
        return std::nullopt;
    }
    const fs::path home = made;
    for (const char* name : {"appdata", "local", "config", "data", "cache", "runtime"})
        fs::create_directories(home / name);
    fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(home / "appdata" / "Corvyn");
    std::ofstream(home / "appdata" / "Corvyn" / "settings.json", std::ios::binary) << "{\"firstRunComplete\": true}\n";
    ::setenv("APPDATA", (home / "appdata").c_str(), 1);
    ::setenv("LOCALAPPDATA", (home / "local").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    return home;
}

// Kills the program's process group, reaps it and whatever of its helpers were adopted here (the
// probe is their subreaper) for up to 5 s, and removes the folders.
inline void end_program(pid_t group, const std::filesystem::path& home) {
    ::kill(-group, SIGKILL);
    const auto reap_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < reap_until) {
        const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
        if (ended < 0) break;  // nothing left to wait for
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

}  // namespace corvyn::bench
