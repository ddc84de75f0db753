/*
 * Builds the fixed application manifest: one hidden, frameless, transparent main window, the
 * page's content security policy, the update endpoint and key, and references to the embedded page
 * and the window permissions. The update key comes from the CORVYN_UPDATER_PUBKEY build definition
 * when one is set.
 */
#include "shell/app_config.h"

#include <fmt/format.h>

#include "core/project.h"

#ifndef CORVYN_UPDATER_PUBKEY
#define CORVYN_UPDATER_PUBKEY ""
#endif

namespace corvyn::shell {

// Searches the windows in order, so the first one with this label wins. An unknown label gives
// null.
const WindowConfig* AppConfig::window(std::string_view label) const {
    for (const auto& w : windows)
        if (w.label == label) return &w;
    return nullptr;
}

// The three placeholders are filled from the app_config.h constants, so changing a pseudo-host or
// the image source there changes the policy. Here, script-src lists only 'self'.
std::string content_security_policy() {
    return fmt::format(
        "default-src 'self'; img-src 'self' data: asset: {} {}; style-src 'self' 'unsafe-inline'; "
        "font-src 'self' data:; script-src 'self'; connect-src ipc: {}",
        kAssetPseudoHost, kImageCdnSource, kIpcPseudoHost);
}

AppConfig make_app_config() {
    AppConfig config;
    config.product_name = std::string(kProductName);
    config.executable_name = "Corvyn";
    config.version = std::string(kVersion);
    config.identifier = std::string(kAppIdentifier);
    config.package_name = "corvyn";
    config.description = "A calm, honest Roblox launcher for Windows and macOS.";
    config.authors = "The Corvyn Authors";

    WindowConfig main;
    main.label = std::string(kMainWindowLabel);
    main.title = "Corvyn";
    main.url = "index.html";
    main.width = 1180;
    main.height = 760;
    main.min_width = 940;
    main.min_height = 600;
    main.center = true;
    main.visible = false;  // shown when the page reports it has drawn (app_ready)
    main.decorations = false;
    main.transparent = true;
    main.effects = {"mica"};
    main.drag_drop_enabled = false;
    config.windows.push_back(std::move(main));

    config.content_security_policy = content_security_policy();
    config.freeze_prototype = true;

    config.updater.endpoints = {fmt::format("https://{}/corvyn/updates/latest.json", kProjectSite)};
    // The release build sets the key; an empty key verifies nothing and must install nothing.
    config.updater.pubkey = CORVYN_UPDATER_PUBKEY;
    config.updater.windows_install_mode = "passive";

    // Stores the address of the table that embedded_assets returns, so that table must stay alive
    // for as long as the manifest is read.
    config.assets = &embedded_assets();
    config.permissions = window_permissions();
    return config;
}

}  // namespace corvyn::shell
