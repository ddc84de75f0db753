#pragma once

// What play tracking works with besides its own records: the services it uses and what the parts
// above it do when something they show changed. The program's state owns all of them; a context
// only refers to them, so a copy may travel to a task on the runtime.

#include <filesystem>
#include <functional>

#include "config/settings_store.h"
#include "core/event_sink.h"
#include "core/runtime.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "playing/state.h"
#include "util/time.h"

namespace corvyn::playing {

struct PlayContext {
    PlayState& play;
    const std::filesystem::path& config_dir;  // where history.json lives
    const util::Clock& clock;
    net::HttpClient& web_client;
    const net::Endpoints& endpoints;
    const config::SettingsStore& settings;
    core::Runtime& runtime;
    // Must stay valid while the program runs (it forwards to whichever sink is current).
    core::EventSink& events;
    // The Discord presence shows the game being played.
    std::function<void()> update_presence;
    // The tray menu lists the recent games.
    std::function<void()> rebuild_tray_menu;
};

}  // namespace corvyn::playing
