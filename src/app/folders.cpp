/*
 * Works out where the program keeps its config, backups, logs and cache. A file named "portable"
 * beside the executable puts all four under a data folder next to it. Otherwise the roaming and
 * local application-data folders come from APPDATA and LOCALAPPDATA, or from the XDG variables or
 * $HOME defaults when those are unset, through app_data. The string errors carry the deciding
 * variable's name, which resolve_folders turns into a NotFound IoError. Resolving only checks the
 * marker on disk; create_folders makes the folders as a separate call.
 */
#include "app/folders.h"

#include <optional>
#include <system_error>

#include "core/project.h"
#include "platform/path_rules.h"
#include "util/fs.h"

namespace corvyn::app {

namespace fs = std::filesystem;

namespace {

// A Windows variable that is set always has a value; an empty one here counts as unset.
std::optional<std::string> non_empty(const platform::EnvLookup& env, std::string_view name) {
    // The lookup gives an optional; a variable set to "" is folded into unset so that it falls
    // through to the XDG chain.
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

bool absolute(const std::string& text) { return platform::is_absolute_path_text(text); }

// The XDG folder `xdg_var`, or $HOME/`home_relative`. A relative XDG value is ignored, as the
// XDG rules say.
std::optional<fs::path> xdg_folder(const platform::EnvLookup& env, std::string_view xdg_var,
                                   std::string_view home_relative) {
    // The XDG value must be absolute. A relative one falls through to $HOME, which must itself be
    // absolute; otherwise the result is nullopt. For example, with XDG_CONFIG_HOME unset and
    // HOME=/home/a, the result is /home/a/.config.
    if (auto xdg = non_empty(env, xdg_var); xdg && absolute(*xdg)) return fs::path(*xdg);
    if (auto home = non_empty(env, "HOME"); home && absolute(*home))
        return fs::path(*home) / fs::path(std::string(home_relative));
    return std::nullopt;
}

tl::expected<fs::path, std::string> app_data(const platform::EnvLookup& env,
                                             std::string_view variable, std::string_view xdg_var,
                                             std::string_view home_relative) {
    // A set variable decides on its own: if it is absolute it is used, and if not it is an error
    // with no fall back to XDG.
    if (auto value = non_empty(env, variable)) {
        if (absolute(*value)) return fs::path(*value);
        return tl::unexpected(std::string(variable));
    }
    if (auto folder = xdg_folder(env, xdg_var, home_relative)) return *folder;
    // Even when the XDG chain fails, the error still names the Windows variable, so callers can
    // report one name either way.
    return tl::unexpected(std::string(variable));
}

}  // namespace

tl::expected<fs::path, std::string> roaming_app_data(const platform::EnvLookup& env) {
    return app_data(env, "APPDATA", "XDG_CONFIG_HOME", ".config");
}

tl::expected<fs::path, std::string> local_app_data(const platform::EnvLookup& env) {
    return app_data(env, "LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
}

tl::expected<fs::path, std::string> roblox_local_app_data(const platform::EnvLookup& env) {
    auto folder = local_app_data(env);
    // The variable-name error is replaced by fixed text meant for display.
    if (!folder) return tl::unexpected(std::string("%LOCALAPPDATA% isn't set"));
    return *folder;
}

tl::expected<AppFolders, util::IoError> resolve_folders(const platform::EnvLookup& env,
                                                        const fs::path& executable) {
    // A path made only of a root, such as "/", or an empty path has no relative part, so there is
    // no parent folder to look in.
    if (!executable.has_relative_path())
        return tl::unexpected(util::io_error_other("executable has no parent directory"));
    fs::path exe_dir = executable.parent_path();

    std::error_code ec;
    // With the error_code overload, a failed check such as one denied by permissions gives false
    // instead of throwing, so that case is treated as installed mode. A directory named portable
    // does not count.
    if (fs::is_regular_file(exe_dir / "portable", ec)) {
        fs::path data = exe_dir / "data";
        // In portable mode backups sit beside config under data, not inside it, and the
        // environment is never read.
        return AppFolders{data / "config", data / "backups", data / "logs", data / "cache", true};
    }

    // Roaming is checked first, so when both variables fail the error names APPDATA.
    auto roaming = roaming_app_data(env);
    if (!roaming)
        return tl::unexpected(util::io_error_other(roaming.error() + " is not set",
                                                   util::IoKind::NotFound));
    auto local = local_app_data(env);
    if (!local)
        return tl::unexpected(
            util::io_error_other(local.error() + " is not set", util::IoKind::NotFound));

    // Config lives under the product name in the roaming folder, with backups inside it. Logs and
    // cache go under the app identifier in the local folder.
    fs::path config = *roaming / std::string(kProductName);
    fs::path local_root = *local / std::string(kAppIdentifier);
    return AppFolders{config, config / "backups", local_root / "logs", local_root / "cache",
                      false};
}

tl::expected<AppFolders, util::IoError> resolve_folders() {
    auto exe = platform::executable_path();
    if (!exe) return tl::unexpected(exe.error());
    return resolve_folders(platform::process_env(), *exe);
}

tl::expected<void, util::IoError> create_folders(const AppFolders& folders) {
    // The folders are made in the order config, backups, logs, cache. create_directories treats
    // folders that already exist as success. On the first failure the loop returns, and the
    // folders made before it are kept.
    for (const fs::path* folder : {&folders.config, &folders.backups, &folders.logs, &folders.cache}) {
        std::error_code ec;
        fs::create_directories(*folder, ec);
        if (ec) return tl::unexpected(util::io_error_from_code(ec));
    }
    return {};
}

}  // namespace corvyn::app
