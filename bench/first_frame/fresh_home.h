#pragma once

// The folders a probe gives the program it starts: fresh ones in a new temporary folder, with
// the first run already done so the program opens on Home, pointed at by the environment the
// program is started with.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

namespace corvyn::bench {

inline std::optional<std::filesystem::path> make_fresh_home(const std::string& prefix) {
    namespace fs = std::filesystem;
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    if (!made) return std::nullopt;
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

}  // namespace corvyn::bench
