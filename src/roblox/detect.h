#pragma once

// Which copies of the Roblox player are on the PC and which one Corvyn uses, who owns the
// roblox-player link handler, and whether the Microsoft Store edition is present.

#include <tl/expected.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/path_rules.h"
#include "platform/registry.h"
#include "roblox/process.h"
#include "roblox/version.h"
#include "util/time.h"

namespace corvyn::json {
class Writer;
}

namespace corvyn::core {
class EventSink;
}

namespace corvyn::roblox {

// Where an install was found, in declaration order.
enum class InstallSource { Official, AllUsers, Fishstrap, Bloxstrap, Custom };

// "official", "allUsers", ...
std::string_view install_source_json(InstallSource source);
// "Official", "AllUsers", ... as used inside install ids.
std::string_view install_source_id_name(InstallSource source);

struct RobloxInstall {
    std::string id;  // "<source id name>:<folder name>", lower-cased
    InstallSource source = InstallSource::Official;
    std::string version_hash;            // the folder's name as written on disk
    std::optional<std::string> version;  // "0.650.0.870" from the player's file version
    std::string location;                // the folder, redacted, for display
    bool registered = false;
    std::optional<std::string> managed_by;  // "Fishstrap" / "Bloxstrap"
    std::optional<util::SysTime> modified;  // last write of RobloxPlayerBeta.exe, UTC
    bool has_flags_file = false;
    std::filesystem::path dir;  // the folder itself; never written to JSON

    bool operator==(const RobloxInstall&) const = default;
};

struct ProtocolHandler {
    std::string owner;    // "Corvyn", "Fishstrap", "Bloxstrap", "Roblox" or "Other"
    std::string command;  // the handler's command line, redacted

    bool operator==(const ProtocolHandler&) const = default;
};

struct Detection {
    std::vector<RobloxInstall> installs;  // preferred first
    std::optional<std::string> preferred;
    std::optional<ProtocolHandler> protocol;
    bool store_app_present = false;
    std::optional<std::string> override_problem;

    bool operator==(const Detection&) const = default;
};

// What detection reads its surroundings through; built once at start and never changed.
struct RobloxRoots {
    std::filesystem::path local_app_data;
    std::optional<std::filesystem::path> program_files_x86;
    std::shared_ptr<const platform::RegistryReader> registry;
    // How folder paths are compared for duplicates and the registered player.
    platform::PathStyle path_style = platform::native_path_style();
};

inline constexpr std::string_view kDetectionEvent = "roblox://detection";

// The whole detection. Takes no lock, reads only the file system and the registry, never fails.
// An empty install folder counts as none.
Detection detect_roblox_installs(const RobloxRoots& roots,
                                 const std::optional<std::filesystem::path>& install_folder);

// One folder as an install: nothing unless it holds the file RobloxPlayerBeta.exe.
std::optional<RobloxInstall> read_install_record(const std::filesystem::path& folder,
                                                 InstallSource source, bool registered);

// The "version-" folders inside a Versions folder, in listing order.
std::vector<RobloxInstall> scan_versions_folder(
    const std::filesystem::path& folder, InstallSource source,
    const std::optional<std::filesystem::path>& registered_folder,
    platform::PathStyle style = platform::native_path_style());

// A user-chosen folder: the folder itself, else the newest version folder inside it. Fails with
// "<folder> doesn't contain RobloxPlayerBeta.exe.".
tl::expected<RobloxInstall, std::string> read_install_at_folder(const std::filesystem::path& folder);

// The player's version from its executable's version resource, or nothing.
std::optional<std::string> read_player_version(const std::filesystem::path& exe);

// <version folder>/ClientSettings/ClientAppSettings.json
std::filesystem::path client_app_settings_path(const std::filesystem::path& version_folder);

// The install whose id equals `preferred`; nothing when none matches.
const RobloxInstall* find_preferred_install(const Detection& detection);

// The current detection, behind its own lock. Held only to copy or swap the record.
class DetectionHolder {
public:
    explicit DetectionHolder(Detection initial = {}) : detection_(std::move(initial)) {}

    Detection get() const;
    void set(Detection detection);
    // Runs `reader` on the value under the lock, for a snapshot that holds this lock with others.
    template <typename F>
    auto read(F&& reader) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(reader)(static_cast<const Detection&>(detection_));
    }
    // A copy of the preferred install of the stored detection.
    std::optional<RobloxInstall> preferred_install() const;

private:
    mutable std::mutex mutex_;
    Detection detection_;
};

// Runs the detection with the given roblox.installDir, stores it and emits roblox://detection
// (a failure to emit is ignored). No lock is held during the file and registry work.
Detection refresh_detection(const RobloxRoots& roots, const std::optional<std::filesystem::path>& install_dir,
                            DetectionHolder& holder, core::EventSink& events);

// The preferred install of the stored detection.
std::optional<RobloxInstall> current_roblox_install(const DetectionHolder& holder);

// JSON, compact, keys in record order.
void write_roblox_install(json::Writer& writer, const RobloxInstall& install);
void write_detection(json::Writer& writer, const Detection& detection);
std::string serialize_detection(const Detection& detection);

}  // namespace corvyn::roblox
