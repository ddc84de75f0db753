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
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/folders.h"
#include "core/notices.h"
#include "core/runtime.h"
#include "app/system_info.h"
#include "app/update_state.h"
#include "app/updater.h"
#include "config/settings_store.h"
#include "discord/presence.h"
#include "flags/ledger.h"
#include "flags/published.h"
#include "mods/mods_slot.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "perf/monitor.h"
#include "platform/environment.h"
#include "platform/network.h"
#include "platform/perf_source.h"
#include "platform/process_windows.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "playing/state.h"
#include "profiles/store.h"
#include "roblox/build_install.h"
#include "roblox/build_list.h"
#include "roblox/builds.h"
#include "roblox/cdn.h"
#include "roblox/detect.h"
#include "roblox/watch.h"
#include "servers/caches.h"
#include "shade/lifecycle.h"
#include "session/launch_status.h"
#include "session/verification_store.h"
#include "core/event_sink.h"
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
    std::optional<std::string> updater_public_key;                // default: the manifest's
    std::optional<std::filesystem::path> program;                 // default: the running executable
    bool startup_checks = true;  // the setup step starts the start-up task (test hosts may not)
    std::shared_ptr<platform::PerfSource> perf;                   // default: the system's
    std::shared_ptr<shade::ShaderOverlayPlatform> shader_overlay; // default: the system's
};

// What the self-update works with, and the update the last successful check found.
struct UpdaterSlot {
    std::string public_key;  // Base64 of the two-line minisign public key; empty refuses all
    std::optional<std::filesystem::path> program;  // none: the running executable
    std::string running_version;
    net::HttpClientConfig download_client = update_download_client_config();
    std::mutex pending_mutex;
    std::optional<FoundUpdate> pending;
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
    flags::OwnershipSlot ownership;
    session::VerificationSlot verification;
    roblox::DetectionHolder detection;
    roblox::LatestRobloxCache latest_roblox;
    // Roblox's published flag values, filled at start from published.json.
    flags::PublishedCache published;
    std::mutex update_mutex;
    UpdateState update = UpdateIdle{};
    UpdaterSlot updater;
    bool startup_checks = true;
    session::LaunchStatusSlot launch;
    core::NoticeQueue notices;
    roblox::BuildIssueHolder build_issue;

    // now playing and recent games (lock order in playing/state.h)
    playing::PlayState play;
    // One running-state transition at a time; the launch's reports raise the generation, so a
    // poller's sample taken before one is dropped.
    std::mutex reconcile_mutex;
    std::atomic<uint64_t> reconcile_generation{0};

    // The flags keeper's watch of the Versions folder, held while roblox.flagMode is keepApplied.
    std::mutex flags_keeper_mutex;
    std::optional<roblox::VersionsWatcher> flags_keeper;

    // The Discord presence thread and where it looks for Discord.
    discord::DiscordSlot discord;

    // The one build install, its cancel flag (shared with the build thread), the install's own
    // client limits and the older-builds list.
    roblox::BuildsSlot builds;
    roblox::CancelFlag build_cancel = std::make_shared<std::atomic<bool>>(false);
    net::HttpClientConfig build_client = roblox::install_client_config();
    roblox::BuildsListCache builds_cache;

    // The server city list and the last cloud-region measurement.
    servers::ServerCaches servers;
    // How the cloud regions are reached (from the endpoints).
    net::PingSetup ping_setup;

    // The customisations: record, ledger, last report and caches.
    mods::ModsSlot mods;

    // What the launch needs of play tracking, server picks, customisations and the tray.
    std::shared_ptr<session::Neighbours> neighbours;

    // What the performance monitor samples, and the monitor's thread and watching pages.
    perf::PerfMonitorSlot perf_monitor;

    // The shader overlay: its status, thread slot, where it draws and its threads.
    shade::ShaderSlot shaders;

    // the five flags
    std::atomic<bool> roblox_running{false};
    std::atomic<bool> restarting{false};
    std::atomic<bool> stepped_aside{false};
    std::atomic<bool> launch_minimised{false};
    std::atomic<bool> quitting{false};
    // app_ready's launch on start has run in this process.
    std::atomic<bool> launched_on_start{false};

    core::Runtime runtime;
    // Asked to stop when the state goes, so no task on the runtime waits past the exit.
    std::stop_source runtime_stop;
    // Threads let go by whoever started them (launches, versions watchers): stopped and joined
    // when the state goes, before anything they use.
    core::ThreadSet threads;
    // The threads that follow Roblox (the poller, the log follower, the check after Roblox
    // closed): apart from `threads`, so waiting for launches to end doesn't wait for them.
    core::ThreadSet play_threads;

    // Where events go: the shell once it runs, nowhere before.
    core::EventSink& events() const;
    // Sends to whichever sink is current when it emits, for parts that keep a sink.
    core::EventSink& current_events() { return current_events_; }
    void set_event_sink(core::EventSink* sink);

    // Builds the state in the fixed order: folders, Roblox roots, settings (an unreadable file is
    // set aside with a notice), the pinned build check, profiles, the ownership ledger, the
    // verification store, the installs, the customisations and their ledger, system facts, the HTTP client, the history (an unreadable
    // file is set aside with a notice), whether Roblox runs.
    static tl::expected<std::unique_ptr<AppState>, std::string> load(AppFolders folders,
                                                                     AppStateDeps deps = {});

private:
    class CurrentEvents final : public core::EventSink {
    public:
        explicit CurrentEvents(const AppState& state) : state_(state) {}
        bool emit(std::string_view event, std::string payload_json) override {
            return state_.events().emit(event, std::move(payload_json));
        }

    private:
        const AppState& state_;
    };

    core::NullEventSink null_sink_;
    std::atomic<core::EventSink*> sink_{nullptr};
    CurrentEvents current_events_{*this};
};

// Where Roblox is looked for; the error when the local application-data folder is unknown.
tl::expected<roblox::RobloxRoots, std::string> read_roblox_roots(const AppStateDeps& deps);

// Takes every queued notice, oldest first, leaving the queue empty.
std::vector<std::string> take_notices(AppState& state);

}  // namespace corvyn::app
