/*
 * Checks Corvyn's own update feed and installs what it found, keeping the page informed through
 * update-state events. A check stores and emits "checking", then its outcome. An available update
 * is parked in updater.pending under its own mutex until install_update takes it, so an install
 * needs a successful check first. Updater error texts map by keyword onto four fixed messages. The
 * start-up task refreshes Roblox's latest version, then runs one check after a wait on the shared
 * runtime.
 */
#include "app/self_update.h"

#include <fmt/format.h>

#include <utility>

#include "app/app_state.h"
#include "app/updater.h"
#include "app/window_rules.h"
#include "core/logging.h"
#include "core/project.h"
#include "net/web_url.h"
#include "platform/environment.h"
#include "roblox/cdn.h"
#include "shell/shell.h"
#include "util/text.h"

namespace corvyn::app {

namespace {

const core::Logger commands_log{"corvyn::commands"};

constexpr std::string_view kSignatureMessage =
    "The downloaded update's signature didn't match Corvyn's key, so it was not installed.";
constexpr std::string_view kNetworkMessage = "Couldn't reach the update server. Check your internet connection.";
constexpr std::string_view kNothingPublishedMessage = "No update information is published for this channel yet.";
constexpr std::string_view kUnusableMessage = "The update server sent something Corvyn couldn't use.";

// Plain substring search. The caller lowercases the text first, so the words here must be
// lowercase.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto word : words)
        if (text.find(word) != std::string_view::npos) return true;
    return false;
}

// The install failure shown to the user: the mapped message as "what", and an action that opens
// the download page.
core::Problem update_failed_problem(std::string message) {
    core::Problem p = core::problem_new("update.failed", "The update didn't install");
    p.what = std::move(message);
    p.why = "Nothing was changed; Corvyn is still on the current version.";
    p.fix = fmt::format("Try again later, or download the installer from {}.", kDownloadPage);
    p = core::problem_add_action(std::move(p), core::ProblemAction::open_url(fmt::format("https://{}", kDownloadPage)));
    return p;
}

}  // namespace

// The stored copy changes under update_mutex, but the emit runs after the lock is released, so the
// event sink never runs while the lock is held.
void set_update_state(AppState& state, UpdateState update) {
    {
        std::lock_guard lock(state.update_mutex);
        state.update = update;
    }
    emit_update_state(state, update);
}

void emit_update_state(AppState& state, const UpdateState& update) {
    (void)state.events().emit(kUpdateStateEvent, serialize_update_state(update));
}

// The order of the tests settles overlaps: a text naming both "signature" and "network" gets the
// signature message. For example, "Connection timed out" lowercases to text containing "connect",
// so it gives the network message. A text matching no word, empty included, gets the unusable
// message.
std::string describe_update_error(std::string_view error_text) {
    std::string text = util::ascii_lower(error_text);
    if (contains_any(text, {"signature", "minisign"})) return std::string(kSignatureMessage);
    if (contains_any(text, {"dns", "connect", "timed out", "network"})) return std::string(kNetworkMessage);
    if (contains_any(text, {"404", "not found", "valid release json"})) return std::string(kNothingPublishedMessage);
    return std::string(kUnusableMessage);
}

std::string update_feed_url(const AppState& state) {
    const bool beta = state.settings->snapshot().updates.channel == config::UpdateChannel::Beta;
    // Beta reads beta.json; any other channel reads latest.json under the same base.
    return state.endpoints.update_feed + (beta ? "/corvyn/updates/beta.json" : "/corvyn/updates/latest.json");
}

tl::expected<UpdateState, core::Problem> check_for_update(AppState& state) {
    set_update_state(state, UpdateChecking{});
    const std::string endpoint = update_feed_url(state);
    // The address is validated before any network call. A bad one is also stored as failed,
    // besides being returned as a problem.
    if (!net::parse_web_url(endpoint)) {
        // A check that can't start must not leave the page waiting on "checking".
        set_update_state(state, UpdateFailed{std::string(kUnusableMessage)});
        return tl::unexpected(core::internal_problem("Bad update URL.", fmt::format("not an absolute URL: {}", endpoint)));
    }
    // The outcome is either an error text, an empty optional meaning up to date, or the found
    // update.
    auto outcome = check_release_feed(*state.web_client, endpoint, state.updater.running_version);
    UpdateState next;
    if (!outcome) {
        commands_log.info("Update check failed: {}", outcome.error());
        next = UpdateFailed{describe_update_error(outcome.error())};
    } else if (*outcome) {
        FoundUpdate& found = **outcome;
        next = UpdateAvailable{found.version, found.notes, found.date};
        // Parked under pending_mutex, replacing any update an earlier check found, until
        // install_update takes it.
        std::lock_guard lock(state.updater.pending_mutex);
        state.updater.pending = std::move(found);
    } else {
        next = UpdateUpToDate{state.clock->now()};
    }
    set_update_state(state, next);
    return next;
}

tl::expected<void, core::Problem> install_update(AppState& state, shell::Shell* shell) {
    std::optional<FoundUpdate> update;
    {
        std::lock_guard lock(state.updater.pending_mutex);
        // std::exchange empties pending under the lock, so two installs can't take the same
        // update; the second gets update.none. A failed install doesn't put it back, so a new
        // check is needed before retrying.
        update = std::exchange(state.updater.pending, std::nullopt);
    }
    if (!update) {
        core::Problem p = core::problem_new("update.none", "No update to install");
        p.what = "Check for updates first.";
        p.fix = "Press \u201cCheck for updates\u201d.";
        return tl::unexpected(std::move(p));
    }

    InstallSetup setup;
    setup.public_key = state.updater.public_key;
    // An explicit program path in the updater state wins, then the running executable; when both
    // are missing, program stays default-constructed.
    if (state.updater.program) {
        setup.program = *state.updater.program;
    } else if (auto exe = platform::executable_path()) {
        setup.program = *exe;
    }
    setup.cache_folder = state.folders.cache;
    setup.reroute_base = state.endpoints.rerouted_base;

    // The counter sums chunk sizes for the progress events. For example, chunks of 4096 and then
    // 1000 bytes emit 4096 and then 5096. These progress states are emitted but not stored, so a
    // reload sees the last stored state.
    uint64_t downloaded = 0;
    InstallProgress progress;
    progress.on_chunk = [&](uint64_t chunk, std::optional<uint64_t> total) {
        downloaded += chunk;
        emit_update_state(state, UpdateDownloading{downloaded, total});
    };
    progress.on_downloaded = [&] { emit_update_state(state, UpdateInstalling{}); };

    auto client = net::make_http_client(state.updater.download_client);
    auto installed = download_and_install(*client, *update, setup, progress, state.runtime_stop.get_token());
    if (!installed) {
        std::string message = describe_update_error(installed.error());
        commands_log.warn("Update failed: {}", installed.error());
        set_update_state(state, UpdateFailed{message});
        return tl::unexpected(update_failed_problem(std::move(message)));
    }
    commands_log.info("Update installed; restarting");
    // Without a shell the install still returns success, but nothing restarts.
    if (shell) restart_app(state, *shell, setup.program);
    return {};
}

void run_startup_checks(AppState& state) {
    // Any exception from either check is logged and ends the task here.
    try {
        if (state.settings->snapshot().roblox.check_roblox_updates) {
            (void)roblox::get_latest_roblox(state.latest_roblox, *state.clock, false, [&state] {
                return roblox::fetch_client_version(*state.web_client, state.endpoints.client_settings, *state.clock,
                                                    state.runtime_stop.get_token());
            });
        }
        if (!state.settings->snapshot().updates.auto_check) return;
        // The wait is given the runtime stop token; when it reports false, no check runs.
        if (!state.clock->sleep_for(std::chrono::seconds(8), state.runtime_stop.get_token())) return;
        (void)check_for_update(state);
    } catch (const std::exception& e) {
        commands_log.error("The start-up checks stopped: {}", e.what());
    }
}

void start_startup_checks(AppState& state) {
    // The task holds state by reference, so the AppState must stay alive until the task ends.
    state.runtime.spawn([&state] { run_startup_checks(state); });
}

}  // namespace corvyn::app
