#pragma once

// A fixture Roblox installation for launch tests, under a fresh local application-data folder:
//   <root>/Roblox/Versions/<version folder>/RobloxPlayerBeta.exe   the fake player
//   <root>/Roblox/Versions/<version folder>/RobloxPlayerInstaller.exe   for update runs
//   <root>/Roblox/logs/                                            where the fake writes its log
// The real player keeps its logs in %LOCALAPPDATA%\Roblox\logs; the fixture sets LOCALAPPDATA to
// its root for as long as it lives, so Corvyn and the fake player both find the same folders.
// Each program is the built corvyn-fake-player copied under the Windows name with the executable
// bit; "fake-player.json" beside it chooses its behaviour (see fake_player/main.cpp).

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace corvyn::testing {

class FakeRoblox {
public:
    FakeRoblox();
    ~FakeRoblox();
    FakeRoblox(const FakeRoblox&) = delete;
    FakeRoblox& operator=(const FakeRoblox&) = delete;

    const std::filesystem::path& local_app_data() const { return root_.path(); }
    std::filesystem::path versions_folder() const;
    std::filesystem::path logs_folder() const;

    // Puts the fake player into Versions/<folder> as RobloxPlayerBeta.exe and merges `config`
    // into the folder's fake-player.json. Returns the version folder.
    std::filesystem::path install_player(std::string_view folder = "version-0123456789abcdef",
                                         const nlohmann::json& config = nlohmann::json::object());
    // The same as RobloxPlayerInstaller.exe in an existing folder.
    std::filesystem::path install_installer(const std::filesystem::path& version_folder,
                                            const nlohmann::json& config = nlohmann::json::object());
    // Writes ClientSettings/ClientAppSettings.json of a version folder.
    void write_flags(const std::filesystem::path& version_folder, std::string_view json) const;

    // The record "<program>.run.json" the program writes when it starts; waits for it.
    std::optional<nlohmann::json> wait_for_run(
        const std::filesystem::path& program,
        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Starts a program the way the launcher does (its own working folder, null standard
    // streams), optionally with a nice value and a processor mask. Returns the pid or -1.
    static int spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& working_dir, std::optional<int> nice = {},
                     std::optional<uint64_t> affinity = {});
    // Collects a child started by `spawn`; its exit code, or none when it didn't end in time.
    static std::optional<int> wait_exit(int pid, std::chrono::milliseconds timeout);
    static bool is_running(int pid);

private:
    void merge_config(const std::filesystem::path& folder, const nlohmann::json& config) const;

    TempDir root_;
    std::optional<std::string> old_local_app_data_;
    std::vector<std::filesystem::path> programs_;
};

// The built fake player.
std::filesystem::path fake_player_binary();

}  // namespace corvyn::testing
