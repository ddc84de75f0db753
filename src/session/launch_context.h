#pragma once

// What a launch works with: the stores, services and flags of the program it reads and moves,
// as references into the state that app/ builds it from, and the few steps of the program around
// it that it asks for. Copied into the launch thread; what it refers to outlives that thread.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/settings_store.h"
#include "core/event_sink.h"
#include "core/notices.h"
#include "core/runtime.h"
#include "core/thread_set.h"
#include "flags/ledger.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/process_windows.h"
#include "platform/processes.h"
#include "playing/state.h"
#include "profiles/store.h"
#include "roblox/detect.h"
#include "session/launch_status.h"
#include "session/neighbours.h"
#include "session/verification_store.h"
#include "util/time.h"

namespace corvyn::shell {
class Shell;
}

namespace corvyn::session {

struct LaunchContext {
    config::SettingsStore& settings;
    profiles::LockedProfiles& profiles;
    std::mutex& ownership_mutex;
    flags::Ownership& ownership;
    VerificationSlot& verification;
    roblox::DetectionHolder& detection;
    const roblox::RobloxRoots& roots;
    const std::filesystem::path& backups_folder;
    const std::filesystem::path& cache_folder;
    // The display's refresh rate, for a frame-rate cap that matches it.
    const std::optional<uint32_t>& display_hz;
    std::shared_ptr<util::Clock> clock;
    platform::Processes& processes;
    platform::ProcessWindows& windows;
    std::shared_ptr<net::HttpClient> web_client;
    const net::Endpoints& endpoints;
    // The universe of a place, filled by the launch too.
    playing::CacheMap<uint64_t, uint64_t>& universe_cache;
    LaunchStatusSlot& launch;
    core::NoticeQueue& notices;
    core::Runtime& runtime;
    // Where the launch thread and its versions watcher run.
    core::ThreadSet& threads;
    std::atomic<bool>& restarting;
    std::atomic<bool>& stepped_aside;
    std::atomic<bool>& launch_minimised;
    std::shared_ptr<Neighbours> neighbours;
    // Where events go at the moment of asking.
    std::function<core::EventSink&()> events;

    // What the launch asks of the program around it.
    std::function<void()> save_ownership_ledger;
    std::function<void(const std::filesystem::path& version_folder)> reapply_after_roblox_update;
    std::string main_window;
    std::function<void(shell::Shell& shell, bool visible)> set_tray_visible;
};

}  // namespace corvyn::session
