#pragma once

// The parts the customisation commands work with, and nothing else: the customisation state on
// temporary folders, Roblox's roots, the install detection, a settings store, the running flag
// and a recording event sink. The mods folder lies in <dir>/config, Roblox in <dir>/local.

#include <atomic>
#include <filesystem>
#include <string_view>

#include "config/settings_store.h"
#include "mods/mods_context.h"
#include "mods/mods_slot.h"
#include "roblox/detect.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace corvyn::testing {

class ModsContextFixture {
public:
    ModsContextFixture();

    // A fake Roblox install: <LOCALAPPDATA>/Roblox/Versions/<hash> with an empty
    // RobloxPlayerBeta.exe. Returns the version folder; call `redetect()` to see it.
    std::filesystem::path add_roblox_version(std::string_view hash = "version-0123456789abcdef") const;
    // Runs the install detection again and stores it, as start-up does.
    void redetect();

    mods::ModsContext context() {
        return mods::ModsContext{mods, roots, detection, settings, roblox_running, events};
    }

    TempDir dir;
    mods::ModsSlot mods;
    roblox::RobloxRoots roots;
    roblox::DetectionHolder detection;
    config::SettingsStore settings{dir / "config"};
    std::atomic<bool> roblox_running{false};
    RecordingEventSink events;
};

}  // namespace corvyn::testing
