/*
 * Finds the Roblox player copies on a Windows machine, picks the preferred one and reports the
 * result as JSON. detect_roblox_installs gathers candidates through read_install_record in a fixed
 * order: the chosen folder, the per-user Versions folder, the registered player's folder, the
 * all-users folder, then two other launchers' Versions folders. It then drops repeated folders,
 * sorts by preference_rank and modification time, and names the front entry preferred. It also
 * records who owns the roblox-player link handler and whether the Store package exists.
 * DetectionHolder keeps the latest result behind a mutex, and refresh_detection stores it there
 * before emitting it as a compact JSON event.
 */
#include "roblox/detect.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/redact.h"
#include "platform/pe_version.h"
#include "core/event_sink.h"
#include "util/fs.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace corvyn::roblox {

namespace fs = std::filesystem;

namespace {

// Only entries whose names start with this are scanned as builds, and the folder name becomes the
// install's version hash.
constexpr std::string_view kVersionPrefix = "version-";
// The clientExe value under this key names the registered player executable, and its parent folder
// is the registered install.
constexpr std::string_view kRegistryPlayerKey = "Software\\ROBLOX Corporation\\Environments\\roblox-player";
// The command line is read from this key's value with the empty name.
constexpr std::string_view kRegistryHandlerKey = "Software\\Classes\\roblox-player\\shell\\open\\command";
// Package folder names are compared after ASCII upper-casing, so this prefix is written in upper
// case.
constexpr std::string_view kStorePackagePrefix = "ROBLOXCORPORATION.ROBLOX_";

// The last component of a folder path, ignoring trailing separators and "." components; nothing
// for a root, an empty path or one ending in "..".
std::optional<fs::path> last_component(fs::path path) {
    // Example: "C:\R\version-abc\" has an empty filename, so its parent "C:\R\version-abc" is
    // tried next and gives "version-abc". "C:\" has no relative part and gives nothing. The parent
    // == path test stops the loop on paths that can't shrink.
    for (;;) {
        fs::path name = path.filename();
        if (name == "..") return std::nullopt;
        if (!name.empty() && name != ".") return name;
        if (!path.has_relative_path()) return std::nullopt;
        fs::path parent = path.parent_path();
        if (parent == path) return std::nullopt;
        path = std::move(parent);
    }
}

// Calls `each` with every entry of a folder that can be listed; a folder that can't be listed
// has no entries.
template <typename Each>
void list_folder(const fs::path& folder, Each&& each) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    // An error while advancing ends the listing quietly; entries already passed to each stay
    // handled.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        each(*it);
    }
}

std::optional<util::SysTime> modified_time(const fs::path& file) {
    std::error_code ec;
    auto written = fs::last_write_time(file, ec);  // follows links
    if (ec) return std::nullopt;
    // The file-clock time is converted to system-clock time at nanosecond precision, the form
    // RobloxInstall keeps and the JSON formats as RFC 3339.
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(written));
}

// Newest first; a missing time after every present one.
bool newer(const RobloxInstall& a, const RobloxInstall& b) {
    // Two installs without times compare equal. That keeps this a strict weak ordering, and
    // stable_sort leaves such installs in the order they were found.
    if (a.modified && b.modified) return *a.modified > *b.modified;
    return a.modified.has_value() && !b.modified.has_value();
}

// Lower ranks sort first: the chosen folder 0, the registered official copy 1, other official
// copies 2, the all-users copy 3, the other launchers' copies 4. The return after the switch
// covers values outside the enum.
int preference_rank(const RobloxInstall& install) {
    switch (install.source) {
        case InstallSource::Custom: return 0;
        case InstallSource::Official: return install.registered ? 1 : 2;
        case InstallSource::AllUsers: return 3;
        case InstallSource::Fishstrap:
        case InstallSource::Bloxstrap: return 4;
    }
    return 4;
}

std::optional<ProtocolHandler> read_protocol_handler(const platform::RegistryReader& registry) {
    // The current user's handler wins; the machine-wide one is read only when the user has none.
    auto command = registry.read_string(platform::RegistryHive::CurrentUser, kRegistryHandlerKey, "");
    if (!command)
        command = registry.read_string(platform::RegistryHive::LocalMachine, kRegistryHandlerKey, "");
    if (!command) return std::nullopt;
    std::string lower = platform::unicode_lower(*command);
    auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    std::string owner;
    // The first executable name found in this order decides the owner, so a command mentioning
    // several of them gets the earliest one. Matching uses the unredacted, lower-cased command,
    // and only the stored command is redacted.
    if (has("corvyn.exe")) owner = "Corvyn";
    else if (has("fishstrap.exe")) owner = "Fishstrap";
    else if (has("bloxstrap.exe")) owner = "Bloxstrap";
    else if (has("robloxplayerbeta.exe") || has("robloxplayerinstaller.exe") ||
             has("robloxplayerlauncher.exe"))
        owner = "Roblox";
    else owner = "Other";
    return ProtocolHandler{std::move(owner), core::redact(*command)};
}

bool store_app_present(const fs::path& local_app_data) {
    bool found = false;
    list_folder(local_app_data / "Packages", [&](const fs::directory_entry& entry) {
        std::string name = util::path_text(entry.path().filename());
        // Only ASCII letters are upper-cased, so the prefix matches whatever letter case the
        // package folder uses.
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (name.starts_with(kStorePackagePrefix)) found = true;
    });
    return found;
}

}  // namespace

// The return after the switch gives "custom" for values outside the enum, so the JSON always gets
// a known string.
std::string_view install_source_json(InstallSource source) {
    switch (source) {
        case InstallSource::Official: return "official";
        case InstallSource::AllUsers: return "allUsers";
        case InstallSource::Fishstrap: return "fishstrap";
        case InstallSource::Bloxstrap: return "bloxstrap";
        case InstallSource::Custom: return "custom";
    }
    return "custom";
}

// These names become the first part of install ids, which are then lower-cased as a whole.
std::string_view install_source_id_name(InstallSource source) {
    switch (source) {
        case InstallSource::Official: return "Official";
        case InstallSource::AllUsers: return "AllUsers";
        case InstallSource::Fishstrap: return "Fishstrap";
        case InstallSource::Bloxstrap: return "Bloxstrap";
        case InstallSource::Custom: return "Custom";
    }
    return "Custom";
}

fs::path client_app_settings_path(const fs::path& version_folder) {
    return version_folder / "ClientSettings" / "ClientAppSettings.json";
}

std::optional<std::string> read_player_version(const fs::path& exe) {
    auto info = platform::read_file_version_info(exe);
    if (!info) return std::nullopt;
    for (const auto& translation : info->translations) {
        if (!translation.file_version) continue;
        std::string_view text = *translation.file_version;
        // "0, 650, 0, 870 (build)": the version is what comes before the first "(".
        text = text.substr(0, text.find('('));
        if (auto version = parse_roblox_version(util::trim_unicode_white_space(text)))
            return format_roblox_version(*version);
    }
    if (info->fixed_file_version) {
        const auto& v = *info->fixed_file_version;
        return fmt::format("{}.{}.{}.{}", v[0], v[1], v[2], v[3]);
    }
    return std::nullopt;
}

std::optional<RobloxInstall> read_install_record(const fs::path& folder, InstallSource source,
                                                 bool registered) {
    // A folder counts only when the player executable is a regular file inside it; an error from
    // the check counts as absent.
    fs::path exe = folder / kPlayerExe;
    std::error_code ec;
    if (!fs::is_regular_file(exe, ec)) return std::nullopt;
    auto name = last_component(folder);
    if (!name) return std::nullopt;

    RobloxInstall install;
    // Example: an Official folder "version-ABC" gets the id "official:version-abc"; the whole id
    // is lower-cased.
    install.version_hash = util::path_text(*name);
    install.id = platform::unicode_lower(
        fmt::format("{}:{}", install_source_id_name(source), install.version_hash));
    install.source = source;
    install.version = read_player_version(exe);
    // location is redacted text for display and JSON, while dir keeps the real path that the
    // duplicate and registered checks compare.
    install.location = core::redact_path_text(folder);
    install.registered = registered;
    if (source == InstallSource::Fishstrap) install.managed_by = "Fishstrap";
    if (source == InstallSource::Bloxstrap) install.managed_by = "Bloxstrap";
    install.modified = modified_time(exe);
    // A failed check counts as no flags file.
    install.has_flags_file = fs::is_regular_file(client_app_settings_path(folder), ec);
    install.dir = folder;
    return install;
}

std::vector<RobloxInstall> scan_versions_folder(const fs::path& folder, InstallSource source,
                                                const std::optional<fs::path>& registered_folder,
                                                platform::PathStyle style) {
    std::vector<RobloxInstall> installs;
    list_folder(folder, [&](const fs::directory_entry& entry) {
        if (!util::path_text(entry.path().filename()).starts_with(kVersionPrefix)) return;
        // The registered flag comes from a loose path comparison with the folder the registry
        // names, using the given path style.
        bool registered = registered_folder &&
                          platform::paths_equal_loose(*registered_folder, entry.path(), style);
        if (auto install = read_install_record(entry.path(), source, registered))
            installs.push_back(std::move(*install));
    });
    return installs;
}

tl::expected<RobloxInstall, std::string> read_install_at_folder(const fs::path& folder) {
    // The folder itself is tried first. Failing that, its version-* subfolders are scanned and the
    // newest wins, with undated ones last.
    if (auto install = read_install_record(folder, InstallSource::Custom, false)) return *install;
    auto inside = scan_versions_folder(folder, InstallSource::Custom, std::nullopt);
    std::stable_sort(inside.begin(), inside.end(), newer);
    if (!inside.empty()) return std::move(inside.front());
    // The error names the folder in redacted form.
    return tl::unexpected(
        fmt::format("{} doesn't contain {}.", core::redact_path_text(folder), kPlayerExe));
}

Detection detect_roblox_installs(const RobloxRoots& roots,
                                 const std::optional<std::filesystem::path>& install_folder) {
    const auto style = roots.path_style;
    Detection detection;
    std::vector<RobloxInstall> found;

    // 1. The player Roblox registered for this user.
    std::optional<fs::path> registered_folder;
    // Without a registry reader there is no registered folder, no install is marked registered and
    // no protocol handler is read.
    if (roots.registry) {
        if (auto exe = roots.registry->read_string(platform::RegistryHive::CurrentUser,
                                                   kRegistryPlayerKey, "clientExe")) {
            fs::path parent = fs::path(*exe).parent_path();
            // A bare file name has an empty parent and registers no folder.
            if (!parent.empty()) registered_folder = std::move(parent);
        }
    }

    // 2. The folder the user chose.
    if (install_folder && !install_folder->empty()) {
        // A chosen folder with no player doesn't stop detection; its message is kept as
        // override_problem and the scan goes on.
        auto chosen = read_install_at_folder(*install_folder);
        if (chosen) found.push_back(std::move(*chosen));
        else detection.override_problem = chosen.error();
    }

    // 3. The user's own Roblox.
    for (auto& install : scan_versions_folder(roots.local_app_data / "Roblox" / "Versions",
                                              InstallSource::Official, registered_folder, style))
        found.push_back(std::move(install));

    // 4. A registered player that lives elsewhere.
    if (registered_folder &&
        std::none_of(found.begin(), found.end(), [&](const RobloxInstall& install) {
            return platform::paths_equal_loose(install.dir, *registered_folder, style);
        })) {
        // This is read only when no earlier entry already has that folder, and it is always marked
        // as a registered Official install.
        if (auto install = read_install_record(*registered_folder, InstallSource::Official, true))
            found.push_back(std::move(*install));
    }

    // 5.-7. All users' Roblox, then the other launchers' copies.
    if (roots.program_files_x86) {
        for (auto& install : scan_versions_folder(*roots.program_files_x86 / "Roblox" / "Versions",
                                                  InstallSource::AllUsers, std::nullopt, style))
            found.push_back(std::move(install));
    }
    for (auto& install : scan_versions_folder(roots.local_app_data / "Fishstrap" / "Versions",
                                              InstallSource::Fishstrap, std::nullopt, style))
        found.push_back(std::move(install));
    for (auto& install : scan_versions_folder(roots.local_app_data / "Bloxstrap" / "Versions",
                                              InstallSource::Bloxstrap, std::nullopt, style))
        found.push_back(std::move(install));

    // 8. One entry per folder; the earlier source wins.
    for (auto& install : found) {
        // Keeping the first occurrence means a folder that is both the chosen folder and an
        // Official build stays Custom. It keeps Custom's rank and its registered flag, which is
        // false.
        bool seen = std::any_of(detection.installs.begin(), detection.installs.end(),
                                [&](const RobloxInstall& kept) {
                                    return platform::paths_equal_loose(kept.dir, install.dir, style);
                                });
        if (!seen) detection.installs.push_back(std::move(install));
    }

    // 9.-10. Preference order.
    std::stable_sort(detection.installs.begin(), detection.installs.end(),
                     [](const RobloxInstall& a, const RobloxInstall& b) {
                         // The sort is stable, so installs with the same rank and time keep the
                         // order in which they were found.
                         int ra = preference_rank(a), rb = preference_rank(b);
                         if (ra != rb) return ra < rb;
                         return newer(a, b);
                     });
    // preferred is the id of the front entry; with no installs it stays empty.
    if (!detection.installs.empty()) detection.preferred = detection.installs.front().id;

    // 11.-12. The link handler and the Store edition.
    if (roots.registry) detection.protocol = read_protocol_handler(*roots.registry);
    // This is checked even without a registry reader, since it only lists folders under local app
    // data.
    detection.store_app_present = store_app_present(roots.local_app_data);
    return detection;
}

// The preferred install is found by id. The pointer refers into detection and is valid only while
// that Detection lives unchanged.
const RobloxInstall* find_preferred_install(const Detection& detection) {
    if (!detection.preferred) return nullptr;
    for (const auto& install : detection.installs)
        if (install.id == *detection.preferred) return &install;
    return nullptr;
}

// Returns a copy, so callers never read the stored detection after the lock is released.
Detection DetectionHolder::get() const {
    std::lock_guard lock(mutex_);
    return detection_;
}

void DetectionHolder::set(Detection detection) {
    std::lock_guard lock(mutex_);
    detection_ = std::move(detection);
}

std::optional<RobloxInstall> DetectionHolder::preferred_install() const {
    std::lock_guard lock(mutex_);
    // The install is copied while the lock is held, so no pointer into the held detection escapes.
    if (const auto* install = find_preferred_install(detection_)) return *install;
    return std::nullopt;
}

Detection refresh_detection(const RobloxRoots& roots, const std::optional<std::filesystem::path>& install_dir,
                            DetectionHolder& holder, core::EventSink& events) {
    Detection detection = detect_roblox_installs(roots, install_dir);
    // The holder is updated before the event is emitted, so anything reading the holder after the
    // event gets this detection.
    holder.set(detection);
    events.emit(kDetectionEvent, serialize_detection(detection));
    return detection;
}

std::optional<RobloxInstall> current_roblox_install(const DetectionHolder& holder) {
    return holder.preferred_install();
}

void write_roblox_install(json::Writer& w, const RobloxInstall& install) {
    w.begin_object();
    w.key("id").string(install.id);
    w.key("source").string(install_source_json(install.source));
    w.key("versionHash").string(install.version_hash);
    w.key("version").optional_string(install.version);
    w.key("location").string(install.location);
    w.key("registered").boolean(install.registered);
    w.key("managedBy").optional_string(install.managed_by);
    w.key("modified");
    // modified is written as RFC 3339 text, or as null when the time couldn't be read.
    if (install.modified) w.string(util::format_rfc3339(*install.modified));
    else w.null();
    w.key("hasFlagsFile").boolean(install.has_flags_file);
    w.end_object();
}

void write_detection(json::Writer& w, const Detection& detection) {
    w.begin_object();
    w.key("installs").begin_array();
    for (const auto& install : detection.installs) write_roblox_install(w, install);
    w.end_array();
    // preferred, protocol and overrideProblem are always written, as null when absent.
    w.key("preferred").optional_string(detection.preferred);
    w.key("protocol");
    if (detection.protocol) {
        w.begin_object();
        w.key("owner").string(detection.protocol->owner);
        w.key("command").string(detection.protocol->command);
        w.end_object();
    } else {
        w.null();
    }
    w.key("storeAppPresent").boolean(detection.store_app_present);
    w.key("overrideProblem").optional_string(detection.override_problem);
    w.end_object();
}

std::string serialize_detection(const Detection& detection) {
    // The compact style is the one the detection event carries.
    json::Writer w(json::Writer::Style::Compact);
    write_detection(w, detection);
    return w.take();
}

}  // namespace corvyn::roblox
