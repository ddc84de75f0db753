#pragma once

// The tray icon through AppIndicator (StatusNotifierItem), with its menu.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "shell/shell.h"

namespace corvyn::shell {

// Whether the desktop has a tray host: a StatusNotifier watcher on the session bus, or an
// XEmbed system tray. Under Xvfb there is neither.
bool tray_host_present();

class TrayIcon {
public:
    // Writes the icon into `icon_dir` and shows the icon. The icon bytes must be a picture.
    static tl::expected<std::unique_ptr<TrayIcon>, std::string> create(TrayConfig config,
                                                                      const std::filesystem::path& icon_dir);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    void set_visible(bool visible);
    void set_tooltip(const std::string& tooltip);
    void set_menu(const std::vector<TrayMenuItem>& menu);

private:
    explicit TrayIcon(TrayConfig config);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvyn::shell
