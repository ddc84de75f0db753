/*
 * Hands the play code a PlayContext wired to this fixture's members, after making sure the config
 * folder exists. The presence and tray callbacks do nothing but raise the fixture's counters.
 */
#include "support/play_fixture.h"

namespace corvyn::testing {

PlayFixture::PlayFixture() { std::filesystem::create_directories(config_dir); }

PlayFixture::~PlayFixture() { runtime.join(); }

playing::PlayContext PlayFixture::context() {
    return playing::PlayContext{
        .play = play,
        .config_dir = config_dir,
        .clock = *clock,
        .web_client = *web_client,
        .endpoints = endpoints,
        .settings = settings,
        .runtime = runtime,
        .events = events,
        .update_presence = [this] { ++presence_updates; },
        .rebuild_tray_menu = [this] { ++tray_rebuilds; },
    };
}

}  // namespace corvyn::testing
