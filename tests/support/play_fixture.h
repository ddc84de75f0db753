#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "config/settings_store.h"
#include "core/runtime.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "playing/context.h"
#include "playing/state.h"
#include "support/manual_clock.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace corvyn::testing {

// Play tracking on its own: its records, a config folder in a TempDir, a manual clock, settings
// with their defaults, an HTTP client, every web service on a closed loopback port, a runtime
// and a recording event sink. The presence and tray updates it asks for are counted.
class PlayFixture {
public:
    PlayFixture();
    // Waits for the runtime's tasks, which hold a context of this fixture.
    ~PlayFixture();
    PlayFixture(const PlayFixture&) = delete;
    PlayFixture& operator=(const PlayFixture&) = delete;

    playing::PlayContext context();

    TempDir dir;
    std::filesystem::path config_dir = dir / "config";
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    config::SettingsStore settings{config_dir};
    std::shared_ptr<net::HttpClient> web_client = net::make_http_client();
    net::Endpoints endpoints = net::Endpoints{}.rerouted_to("http://127.0.0.1:9");
    RecordingEventSink events;
    playing::PlayState play;
    std::atomic<int> presence_updates{0};
    std::atomic<int> tray_rebuilds{0};
    core::Runtime runtime{2, 2};
};

}  // namespace corvyn::testing
