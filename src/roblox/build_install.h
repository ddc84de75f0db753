#pragma once

// Installing one chosen Roblox build into Corvyn's own versions folder: the build thread's
// download of the package manifest and packages (checked against their MD5), the unpacking, the
// version check, the move into place and the pin. The state the page follows is
// roblox/builds_status.h.

#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/problem.h"
#include "net/http_client.h"
#include "roblox/builds_status.h"
#include "roblox/package_manifest.h"
#include "roblox/version.h"
#include "util/io_error.h"
#include "util/time.h"

namespace corvyn::core {
class EventSink;
}

namespace corvyn::roblox {

// The install's own client: the program's user agent, 10 s to connect, 30 s without data, no
// limit on the whole request.
net::HttpClientConfig install_client_config();

// The problems of an install.
core::Problem builds_download_problem(std::string_view details);
core::Problem builds_unpack_download_problem(std::string_view reader_error);
core::Problem builds_unknown_package_problem(std::string_view package);
core::Problem builds_wrong_version_problem(const RobloxVersion& version);
inline constexpr std::string_view kSaveDownloadText = "Corvyn couldn't save Roblox's download.";
inline constexpr std::string_view kUnpackDownloadText = "Corvyn couldn't unpack Roblox's download.";
inline constexpr std::string_view kFinishInstallText = "Corvyn couldn't finish installing this Roblox version.";

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

enum class StepEnd { Finished, Cancelled };
using StepResult = tl::expected<StepEnd, core::Problem>;

// An archive entry's name as a path below the package folder.
struct EntryPath {
    enum class Kind { Path, Skip, Refused };
    Kind kind = Kind::Skip;
    std::vector<std::string> components;
};
EntryPath entry_relative_path(std::string_view name);

// Unpacks one downloaded ZIP package into `package_folder` (components below `root`, the
// ".partial" folder; nothing is ever created outside it or through a link).
StepResult unpack_package(const std::filesystem::path& download, const std::filesystem::path& root,
                          const std::vector<std::string>& package_folder, const CancelFlag& cancel);

// Where progress goes while a build downloads.
struct DownloadProgress {
    std::optional<util::MonoTime> last_report;
    RobloxVersion version;
    std::string hash;
    BuildsSlot* slot = nullptr;
    core::EventSink* events = nullptr;
    const util::Clock* clock = nullptr;
};
// Stores working {version, hash, done, total}, at most once per 120 ms unless done == total.
void report_download_progress(DownloadProgress& progress, uint64_t done, uint64_t total);

// The manifest's body as text, or the client's error (a status from 400 to 599 is one).
tl::expected<std::string, std::string> fetch_package_manifest(net::HttpClient& client, const std::string& url);

// One attempt at one package: its MD5 as 32 lower-case hex digits, or a message, cancelled, or a
// file error.
struct PackageMessage {
    std::string text;
};
struct PackageCancelled {};
using PackageAttempt = std::variant<std::string, PackageMessage, PackageCancelled, util::IoError>;
PackageAttempt download_package(net::HttpClient& client, const std::string& url,
                                const std::filesystem::path& download_file, const CancelFlag& cancel,
                                DownloadProgress& progress, uint64_t done_before, uint64_t total,
                                std::stop_token stop = {});

// Manifest, packages (three attempts each), unpacking and AppSettings.xml into `partial`.
StepResult download_and_unpack_build(net::HttpClient& client, std::string_view setup_cdn,
                                     const std::string& hash, const std::filesystem::path& partial,
                                     const CancelFlag& cancel, DownloadProgress& progress,
                                     std::stop_token stop = {});

// The five lines written at the top of every installed build.
std::string app_settings_xml();

// The version of the player in `folder`, or nothing.
std::optional<RobloxVersion> read_folder_version(const std::filesystem::path& folder);

// What pinning a build asks of the rest of the program, in the order they run.
struct PinSteps {
    // Sets roblox.installDir and roblox.pinnedBuild and saves the settings.
    std::function<tl::expected<void, core::Problem>(const std::string& hash, const std::filesystem::path& folder)>
        save_pin;
    std::function<void()> refresh_detection;
    std::function<void()> announce_settings;
    std::function<void()> clear_build_issue;
    std::function<void()> prune;
};
tl::expected<void, core::Problem> use_installed_build(const PinSteps& steps, const std::string& hash,
                                                      const std::filesystem::path& folder);

// Everything the build thread works with.
struct BuildInstall {
    std::filesystem::path cache_dir;
    std::string setup_cdn;
    net::HttpClientConfig client_config = install_client_config();
    std::function<tl::expected<std::shared_ptr<net::HttpClient>, std::string>(const net::HttpClientConfig&)>
        make_client = [](const net::HttpClientConfig& c) { return net::try_make_http_client(c); };
    std::shared_ptr<util::Clock> clock;
    BuildsSlot* slot = nullptr;
    core::EventSink* events = nullptr;
    PinSteps pin;
    // Tries of the move into place and the wait after each failed one.
    int rename_tries = 20;
    std::chrono::milliseconds rename_wait{300};
};

// The body of "corvyn-builds": always ends by storing idle or failed.
void install_build_thread(const BuildInstall& install, const std::string& hash,
                          const RobloxVersion& version, const CancelFlag& cancel,
                          std::stop_token stop = {});

}  // namespace corvyn::roblox
