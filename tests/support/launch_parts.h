#pragma once

// Only what a launch works with, without an application state: the stores in a TempDir, the
// given clock, processes and endpoints, windows from an in-memory list, fake neighbours and a
// recording event sink. The program's own steps around the launch (the ledger save, the step
// after a Roblox update, the tray icon) do nothing here; tests of those use LaunchFixture.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "config/settings_store.h"
#include "core/notices.h"
#include "core/runtime.h"
#include "core/thread_set.h"
#include "flags/ledger.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "playing/state.h"
#include "profiles/store.h"
#include "roblox/detect.h"
#include "session/launch_context.h"
#include "session/launch_status.h"
#include "session/verification_store.h"
#include "support/fake_neighbours.h"
#include "support/fake_process_windows.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace corvyn::testing {

struct LaunchParts {
    LaunchParts(std::shared_ptr<util::Clock> clock, std::shared_ptr<platform::Processes> processes,
                net::Endpoints endpoints);
    ~LaunchParts();
    LaunchParts(const LaunchParts&) = delete;
    LaunchParts& operator=(const LaunchParts&) = delete;

    session::LaunchContext context();

    TempDir dir;
    std::shared_ptr<util::Clock> clock;
    std::shared_ptr<platform::Processes> processes;
    net::Endpoints endpoints;
    std::shared_ptr<FakeProcessWindows> windows = std::make_shared<FakeProcessWindows>();
    std::shared_ptr<net::HttpClient> web_client = net::make_http_client();
    std::shared_ptr<FakeNeighbours> neighbours = std::make_shared<FakeNeighbours>();
    RecordingEventSink events;
    config::SettingsStore settings{dir / "config"};
    profiles::LockedProfiles profiles;
    std::mutex ownership_mutex;
    flags::Ownership ownership;
    session::VerificationSlot verification;
    roblox::DetectionHolder detection;
    roblox::RobloxRoots roots;
    std::filesystem::path backups_folder = dir / "backups";
    std::filesystem::path cache_folder = dir / "cache";
    std::optional<uint32_t> display_hz = 60;
    playing::CacheMap<uint64_t, uint64_t> universe_cache;
    session::LaunchStatusSlot launch;
    core::NoticeQueue notices;
    std::atomic<bool> restarting{false};
    std::atomic<bool> stepped_aside{false};
    std::atomic<bool> launch_minimised{false};
    core::Runtime runtime{2, 2};
    core::ThreadSet threads;
};

}  // namespace corvyn::testing
