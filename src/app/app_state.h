#pragma once

// The one shared state of the running program: built once by AppState::load, then shared by
// every command, thread and task. Read-only members are plain; every other member sits behind a
// lock of its own (inside its holder type), held briefly.

#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/folders.h"
#include "app/notices.h"
#include "app/runtime.h"
#include "app/system_info.h"
#include "app/update_state.h"
#include "config/settings_store.h"
#include "flags/ledger.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/environment.h"
#include "platform/network.h"
#include "platform/process_windows.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "profiles/store.h"
#include "roblox/builds.h"
#include "roblox/cdn.h"
#include "roblox/detect.h"
#include "servers/caches.h"
#include "session/launch_status.h"
#include "session/verification_store.h"
#include "shell/event_sink.h"
#include "core/thread_set.h"
#include "util/time.h"

namespace corvyn::session {
class Neighbours;
}

namespace corvyn::app {

// What the state is built from besides the folders: the system's services, replaceable in tests.
struct AppStateDeps {
    platform::EnvLookup env = platform::process_env();
    std::shared_ptr<util::Clock> clock = util::system_clock();
    std::shared_ptr<const platform::RegistryReader> registry;     // default: the system's
    std::shared_ptr<platform::Processes> processes;               // default: the system's
    std::shared_ptr<platform::ProcessWindows> windows;            // default: the system's
    std::optional<SystemInfo> system;                             // default: gathered
    std::optional<std::filesystem::path> program_files_x86;      // default: from the environment
    net::Endpoints endpoints;
    std::vector<std::string> args;                                // the command line
    std::shared_ptr<platform::Resolver> resolver;                 // default: the system's
    std::shared_ptr<platform::Connector> connector;               // default: the system's
};

// An event sink that drops everything, until the shell takes over.
class NullEventSink final : public shell::EventSink {
public:
    bool emit(std::string_view, std::string) override { return false; }
};

struct AppState {
    AppState() = default;
    // Stops and joins the let-go threads first, while everything they use still exists.
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // read-only after load
    AppFolders folders;
    roblox::RobloxRoots roots;
    SystemInfo system;  // display_hz may still be set by the setup step, before any command
    std::shared_ptr<net::HttpClient> web_client;
    net::Endpoints endpoints;
    std::shared_ptr<util::Clock> clock;
    std::shared_ptr<platform::Processes> processes;
    std::shared_ptr<platform::ProcessWindows> windows;
    std::vector<std::string> args;

    // stores and status records
    std::unique_ptr<config::SettingsStore> settings;
    profiles::LockedProfiles profiles;
    std::mutex ownership_mutex;
    flags::Ownership ownership;
    // A damaged applied.json left in place at start; saves of the ledger are refused for the run.
    std::optional<util::IoError> ownership_kept_file;
    std::mutex verification_mutex;
    session::VerificationStore verification;
    roblox::DetectionHolder detection;
    roblox::LatestRobloxCache latest_roblox;
    std::mutex update_mutex;
    UpdateState update = UpdateIdle{};
    session::LaunchStatusSlot launch;
    NoticeQueue notices;
    roblox::BuildIssueHolder build_issue;
    // The game cache's place-to-universe map, filled by the launch's look-ups.
    std::mutex game_cache_mutex;
    std::map<uint64_t, uint64_t> place_universes;

    // The server city list and the last cloud-region measurement.
    servers::ServerCaches servers;
    // How the cloud regions are reached (from the endpoints).
    net::PingSetup ping_setup;

    // What the launch needs of play tracking, server picks, customisations and the tray.
    std::shared_ptr<session::Neighbours> neighbours;

    // the five flags
    std::atomic<bool> roblox_running{false};
    std::atomic<bool> restarting{false};
    std::atomic<bool> stepped_aside{false};
    std::atomic<bool> launch_minimised{false};
    std::atomic<bool> quitting{false};
    // app_ready's launch on start has run in this process.
    std::atomic<bool> launched_on_start{false};

    Runtime runtime;
    // Threads let go by whoever started them (launches, versions watchers): stopped and joined
    // when the state goes, before anything they use.
    core::ThreadSet threads;

    // Where events go: the shell once it runs, nowhere before.
    shell::EventSink& events() const;
    void set_event_sink(shell::EventSink* sink);

    // Builds the state in the fixed order: folders, Roblox roots, settings (an unreadable file is
    // set aside with a notice), the pinned build check, profiles, the ownership ledger, the
    // verification store, the installs, system facts, the HTTP client, whether Roblox runs.
    static tl::expected<std::unique_ptr<AppState>, std::string> load(AppFolders folders,
                                                                     AppStateDeps deps = {});

private:
    NullEventSink null_sink_;
    std::atomic<shell::EventSink*> sink_{nullptr};
};

// Where Roblox is looked for; the error when the local application-data folder is unknown.
tl::expected<roblox::RobloxRoots, std::string> read_roblox_roots(const AppStateDeps& deps);

// Takes every queued notice, oldest first, leaving the queue empty.
std::vector<std::string> take_notices(AppState& state);

}  // namespace corvyn::app
