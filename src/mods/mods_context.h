#pragma once

// What the customisation commands work with besides their requests: the customisation state and
// the few parts of the program they read or tell.

#include <atomic>

#include "config/settings_store.h"
#include "core/event_sink.h"
#include "mods/mods_slot.h"
#include "roblox/detect.h"

namespace corvyn::mods {

struct ModsContext {
    ModsSlot& mods;
    // Where Roblox and the other launchers' fonts are looked for.
    const roblox::RobloxRoots& roots;
    // The install a save re-applies to; refreshed after the apply.
    roblox::DetectionHolder& detection;
    // The chosen install folder the refresh keeps to.
    const config::SettingsStore& settings;
    // Nothing is applied while Roblox runs.
    const std::atomic<bool>& roblox_running;
    // Where the refreshed detection is announced.
    core::EventSink& events;
};

}  // namespace corvyn::mods
