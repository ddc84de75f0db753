/*
 * Builds and tears down the shared AppState. load creates the folders, resolves where Roblox is
 * looked for, then fills each store from its file, using the system's services wherever the deps
 * leave one unset. Each loader's notice joins the queue in load order. Events go through an atomic
 * sink pointer that falls back to a null sink. The destructor stops the thread groups and the
 * runtime in a fixed order.
 */
#include "app/app_state.h"

#include "shade/system_overlay.h"

#include "app/launch_wiring.h"
#include "app/roblox_watch.h"
#include "core/logging.h"
#include "app/presence.h"
#include "config/settings_load.h"
#include "platform/local_socket.h"
#include "playing/history_store.h"
#include "roblox/process.h"
#include "session/neighbours.h"
#include "shell/app_config.h"
#include "core/project.h"
#include "mods/file_helpers.h"
#include "mods/wheel_textures.h"

namespace corvyn::app {

namespace {

const core::Logger app_state_log{"corvyn::state"};

}  // namespace

// The thread groups stop in this order: shader threads, the perf monitor, Discord presence,
// `threads`, `play_threads`, and finally the runtime, which is asked to stop and then joined. All
// of this runs in the body, before any member is destroyed, so each thread still finds what it
// uses.
AppState::~AppState() {
    shaders.threads.stop_all();
    perf::stop_perf_monitor(perf_monitor);
    stop_discord_presence(*this);
    threads.stop_all();
    play_threads.stop_all();
    runtime_stop.request_stop();
    runtime.join();
}

core::EventSink& AppState::events() const {
    // The acquire pairs with the release in set_event_sink, so a thread that sees a new sink also
    // sees it fully built. A null pointer yields the null sink, cast from const because events()
    // is const.
    core::EventSink* sink = sink_.load(std::memory_order_acquire);
    return sink ? *sink : const_cast<core::NullEventSink&>(null_sink_);
}

void AppState::set_event_sink(core::EventSink* sink) {
    sink_.store(sink, std::memory_order_release);
    // The settings store is told about the same sink, unless it doesn't exist yet.
    if (settings) settings->set_event_sink(sink);
}

// The local application-data folder is required, and the error is returned without it. A
// ProgramFiles(x86) path in the deps wins over the environment, and an empty environment value
// leaves it unset.
tl::expected<roblox::RobloxRoots, std::string> read_roblox_roots(const AppStateDeps& deps) {
    auto local = roblox_local_app_data(deps.env);
    if (!local) return tl::unexpected(local.error());
    roblox::RobloxRoots roots;
    roots.local_app_data = *local;
    if (deps.program_files_x86) {
        roots.program_files_x86 = deps.program_files_x86;
    } else if (auto value = deps.env("ProgramFiles(x86)"); value && !value->empty()) {
        roots.program_files_x86 = std::filesystem::path(*value);
    }
    roots.registry = deps.registry ? deps.registry : platform::system_registry();
    return roots;
}

tl::expected<std::unique_ptr<AppState>, std::string> AppState::load(AppFolders folders,
                                                                    AppStateDeps deps) {
    // The folders come first; a failure ends the load before any file is read.
    if (auto created = create_folders(folders); !created)
        return tl::unexpected("Couldn't create Corvyn's folders: " + created.error().text);

    auto roots = read_roblox_roots(deps);
    if (!roots) return tl::unexpected(roots.error());

    auto state = std::make_unique<AppState>();
    state->clock = deps.clock ? deps.clock : util::system_clock();
    // Every loader below uses this clock, which state->clock owns.
    const util::Clock& clock = *state->clock;
    state->folders = std::move(folders);
    state->roots = std::move(*roots);
    state->endpoints = deps.endpoints;
    // Without a key in the deps, the app config's updater key is used.
    state->updater.public_key = deps.updater_public_key ? *deps.updater_public_key : shell::make_app_config().updater.pubkey;
    state->updater.program = deps.program;
    state->updater.running_version = std::string(kVersion);
    state->startup_checks = deps.startup_checks;
    state->args = deps.args;
    state->processes = deps.processes ? deps.processes : std::shared_ptr(platform::make_system_processes());
    state->windows = deps.windows ? deps.windows : std::shared_ptr(platform::make_system_process_windows());
    state->shaders.overlay = deps.shader_overlay ? deps.shader_overlay
                                                : shade::make_system_shader_overlay(platform::read_env("DISPLAY"));
    state->perf_monitor.source = deps.perf ? deps.perf : std::shared_ptr(platform::make_system_perf_source(platform::read_env("DISPLAY")));

    // Settings: an unparsable or unreadable file is set aside and the user told once.
    auto loaded = config::load_settings(config::settings_file_path(state->folders.config), clock);
    if (loaded.set_aside) state->notices.push(std::string(config::kSettingsUnreadableNotice));

    // A pinned build only stands while its chosen folder is still a Roblox install.
    auto& roblox = loaded.settings.roblox;
    // A pin is kept only with an install folder that still reads as an install. With no folder,
    // the pin is dropped; with a folder that no longer reads, both the folder and the pin are
    // cleared.
    if (roblox.pinned_build) {
        if (!roblox.install_dir) {
            roblox.pinned_build.reset();
        } else if (!roblox::read_install_at_folder(*roblox.install_dir)) {
            roblox.install_dir.reset();
            roblox.pinned_build.reset();
        }
    }
    // The folder is copied before the settings are moved into the store, because install detection
    // below needs it.
    std::optional<std::filesystem::path> install_dir = roblox.install_dir;
    state->settings = std::make_unique<config::SettingsStore>(state->folders.config, std::move(loaded));

    // Each loader returns its data and a keep_file, and some also return a notice, which is
    // queued.
    auto loaded_profiles = profiles::load_profile_store(state->folders.config, clock);
    state->profiles.replace(std::move(loaded_profiles.store));
    state->profiles.keep_file(std::move(loaded_profiles.keep_file));
    auto ledger = flags::load_ownership_ledger(state->folders.config / flags::kLedgerFileName, clock);
    state->ownership.ledger = std::move(ledger.ledger);
    state->ownership.kept_file = std::move(ledger.keep_file);
    if (ledger.notice) state->notices.push(std::move(*ledger.notice));
    state->verification.store =
        session::load_verification_store(session::verification_file_path(state->folders.cache));
    state->published.set(flags::load_published_values(state->folders.cache));
    state->detection.set(roblox::detect_roblox_installs(state->roots, install_dir));
    state->mods.paths = mods::mods_paths(state->folders.config, state->folders.cache);
    auto mods_config = mods::load_mods_config(state->mods.paths.mods, clock);
    state->mods.config = std::move(mods_config.config);
    state->mods.config_kept = std::move(mods_config.keep_file);
    if (mods_config.notice) state->notices.push(std::move(*mods_config.notice));
    auto mod_ledger = mods::load_mod_ledger(state->mods.paths.ledger, clock);
    state->mods.ledger = std::move(mod_ledger.ledger);
    state->mods.ledger_kept = std::move(mod_ledger.keep_file);
    if (mod_ledger.notice) state->notices.push(std::move(*mod_ledger.notice));
    // A custom wheel picture is rebuilt into textures using the wheel's own dividers and dim.
    state->mods.rebuild_picture_wheel = [](const std::filesystem::path& mods_folder, const mods::WheelMod& wheel,
                                           const std::filesystem::path& picture) {
        return mods::build_wheel_textures(mods_folder, mods::WheelTextureSource::of_picture(picture),
                                          mods::read_picked_image, wheel.look.dividers, wheel.look.dim);
    };
    state->system = deps.system ? *deps.system : gather_system_info();
    state->web_client = net::make_http_client();
    state->ping_setup.resolver = deps.resolver ? deps.resolver : platform::system_resolver();
    state->ping_setup.connector = deps.connector ? deps.connector : platform::system_connector();
    // The cloud-region host pattern and port come from the endpoints.
    state->ping_setup.host_pattern = state->endpoints.cloud_region_host;
    state->ping_setup.port = state->endpoints.cloud_region_port;
    state->discord.folders = platform::discord_ipc_folders(deps.env);
    // Neighbours are built late because they read parts of the state filled above.
    state->neighbours =
        playing_neighbours(*state, session::least_neighbours(least_neighbours_parts(*state)));
    auto history = playing::read_history_json(state->folders.config, clock);
    state->play.history.list.set(std::move(history.history));
    state->play.history.kept_file = std::move(history.kept_file);
    if (history.notice) state->notices.push(std::move(*history.notice));
    // Roblox counts as running when any of its processes is found at load time.
    state->roblox_running =
        !roblox::running_roblox_pids(*state->processes, *state->windows, clock.now()).empty();
    return state;
}

std::vector<std::string> take_notices(AppState& state) { return state.notices.take(); }

}  // namespace corvyn::app
