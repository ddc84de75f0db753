#pragma once

// The application manifest: the program's identity, its one window, the page's content security
// policy, the updater's settings, and the data the shell needs beside them (the page's assets and
// the window permissions). Built once at start and read-only afterwards.

#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/permissions.h"

namespace corvyn::shell {

// The custom scheme the page is served under, and the page's origin.
inline constexpr std::string_view kPageScheme = "corvyn";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "corvyn://localhost";
// The pseudo-hosts the policy names for the asset and command schemes.
inline constexpr std::string_view kAssetPseudoHost = "corvyn://asset.localhost";
inline constexpr std::string_view kIpcPseudoHost = "corvyn://ipc.localhost";
inline constexpr std::string_view kImageCdnSource = "https://*.rbxcdn.com";
inline constexpr std::string_view kMainWindowLabel = "main";

struct WindowConfig {
    std::string label = "main";
    std::string title;
    std::string url = "index.html";
    double width = 800;
    double height = 600;
    double min_width = 0;  // 0: no minimum
    double min_height = 0;
    bool center = false;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    std::vector<std::string> effects;  // backdrop materials ("mica")
    bool drag_drop_enabled = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool shadow = true;
    bool devtools = false;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // minisign public key, Base64 of its two-line text form
    std::string windows_install_mode = "passive";
};

struct AppConfig {
    std::string product_name;
    std::string executable_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string description;
    std::string authors;

    std::vector<WindowConfig> windows;
    // The icon of every window (PNG bytes), shown in the task switcher; empty for none.
    std::string window_icon_png;

    std::string content_security_policy;
    bool freeze_prototype = true;

    UpdaterConfig updater;

    const AssetTable* assets = nullptr;
    PermissionTable permissions;

    const WindowConfig* window(std::string_view label) const;
};

// The content security policy of the page: six directives joined by "; ".
std::string content_security_policy();

// The program's manifest, with the page built into the program.
AppConfig make_app_config();

}  // namespace corvyn::shell
