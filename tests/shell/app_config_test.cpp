/*
 * Pins the values make_app_config returns: the program's identity, its single window's geometry
 * and flags, the content security policy string and the updater feed. Any change to those defaults
 * fails here first.
 */
#include "shell/app_config.h"

#include <gtest/gtest.h>

namespace corvyn::shell {
namespace {

TEST(AppConfig, IdentityAndTheOneMainWindow) {
    const auto config = make_app_config();
    EXPECT_EQ(config.product_name, "Corvyn");
    EXPECT_EQ(config.version, "0.3.8");
    EXPECT_EQ(config.identifier, "tovel.qem.corvyn");
    // This is an ASSERT because the lookups below assume exactly one window.
    ASSERT_EQ(config.windows.size(), 1u);
    // window() looks a window up by label and returns nullptr for an unknown label, as the "other"
    // check further down shows.
    const auto* main = config.window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->title, "Corvyn");
    EXPECT_EQ(main->url, "index.html");
    EXPECT_EQ(main->width, 1180);
    EXPECT_EQ(main->height, 760);
    EXPECT_EQ(main->min_width, 940);
    EXPECT_EQ(main->min_height, 600);
    EXPECT_TRUE(main->center);
    // The window is configured to start hidden, so something at run time has to show it.
    EXPECT_FALSE(main->visible);
    EXPECT_FALSE(main->decorations);
    EXPECT_TRUE(main->transparent);
    EXPECT_FALSE(main->drag_drop_enabled);
    EXPECT_EQ(main->effects, std::vector<std::string>{"mica"});
    EXPECT_EQ(config.window("other"), nullptr);
    EXPECT_TRUE(config.freeze_prototype);
    // The addresses are compared, so the config must point at the one embedded table itself.
    EXPECT_EQ(config.assets, &embedded_assets());
    // Only the number of permission entries is pinned, not their contents.
    EXPECT_EQ(config.permissions.size(), 110u);
}

TEST(AppConfig, PolicyIsSixDirectivesInOrder) {
    // The directives are joined by "; " in a fixed order, with no trailing semicolon.
    EXPECT_EQ(make_app_config().content_security_policy,
              "default-src 'self'; "
              "img-src 'self' data: asset: corvyn://asset.localhost https://*.rbxcdn.com; "
              "style-src 'self' 'unsafe-inline'; "
              "font-src 'self' data:; "
              "script-src 'self'; "
              "connect-src ipc: corvyn://ipc.localhost");
}

TEST(AppConfig, UpdaterReadsTheStableFeedInPassiveMode) {
    const auto config = make_app_config();
    EXPECT_EQ(config.updater.endpoints,
              std::vector<std::string>{"https://corvyn.app/corvyn/updates/latest.json"});
    EXPECT_EQ(config.updater.windows_install_mode, "passive");
}

}  // namespace
}  // namespace corvyn::shell
