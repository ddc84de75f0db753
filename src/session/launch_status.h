#pragma once

// The state of the one launch, published as launch://status, and the small records a launch
// leaves behind: the last-launch record in the settings and where Roblox keeps its logs.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/problem.h"
#include "config/settings_store.h"
#include "profiles/store.h"
#include "roblox/deeplink.h"
#include "core/event_sink.h"
#include "util/time.h"

namespace corvyn::json {
class Writer;
}

namespace corvyn::session {

inline constexpr std::string_view kLaunchStatusEvent = "launch://status";

struct LaunchStatus {
    enum class State { Idle, Preparing, Starting, Updating, Running, Failed };

    State state = State::Idle;
    std::string step;                     // preparing only
    uint32_t pid = 0;                     // running only
    std::optional<core::Problem> problem;  // failed only

    static LaunchStatus idle() { return {}; }
    static LaunchStatus preparing(std::string step) {
        LaunchStatus s;
        s.state = State::Preparing;
        s.step = std::move(step);
        return s;
    }
    static LaunchStatus starting() { return of(State::Starting); }
    static LaunchStatus updating() { return of(State::Updating); }
    static LaunchStatus running(uint32_t pid) {
        LaunchStatus s = of(State::Running);
        s.pid = pid;
        return s;
    }
    static LaunchStatus failed(core::Problem problem) {
        LaunchStatus s = of(State::Failed);
        s.problem = std::move(problem);
        return s;
    }

    // Preparing, starting and updating hold the one launch slot.
    bool is_busy() const {
        return state == State::Preparing || state == State::Starting || state == State::Updating;
    }
    bool operator==(const LaunchStatus&) const = default;

private:
    static LaunchStatus of(State state) {
        LaunchStatus s;
        s.state = state;
        return s;
    }
};

std::string_view launch_state_name(LaunchStatus::State state);

// {"state":"idle"}, {"state":"preparing","step":..}, {"state":"running","pid":..},
// {"state":"failed","problem":{..}}, ...
void write_launch_status(json::Writer& writer, const LaunchStatus& status);
std::string launch_status_json(const LaunchStatus& status);

// Emits launch://status with the status's compact JSON; false when the shell refused it.
bool emit_launch_status(core::EventSink& sink, const LaunchStatus& status);

// The application's launch status behind its own lock. The lock is held only to test or replace
// the record; events go out after it is released (dismissal excepted, which emits under it so a
// concurrent change can't overtake its event).
class LaunchStatusSlot {
public:
    LaunchStatus get() const;
    // Runs `reader` on the value under the lock, for a snapshot that holds this lock with others.
    template <typename F>
    auto read(F&& reader) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(reader)(static_cast<const LaunchStatus&>(status_));
    }

    // Replaces the status and emits it; an emit failure is dropped.
    void set(core::EventSink& sink, LaunchStatus status);
    // `set` with preparing and that step.
    void set_step(core::EventSink& sink, std::string step);
    // Takes the slot for a new launch: unless busy, sets preparing with the step (test and set
    // under one hold) and emits it. False, with nothing changed, when a launch is busy.
    bool try_begin(core::EventSink& sink, std::string step);
    // A launch that couldn't start, from a caller that shows it through the status: idle, running
    // or failed becomes failed with the problem (emitted); a busy launch keeps its status, so its
    // one-launch guard holds while it runs. True when it changed.
    bool fail_unless_busy(core::EventSink& sink, core::Problem problem);
    // failed -> idle (emitted); every other state stays. True when it changed.
    bool dismiss_failed(core::EventSink& sink);
    // Replaces the status only while it is in state `from`, then emits it. True when it changed.
    bool replace_if(core::EventSink& sink, LaunchStatus::State from, LaunchStatus to);

private:
    mutable std::mutex mutex_;
    LaunchStatus status_;
};

// ---- The last launch --------------------------------------------------------------------------

inline constexpr std::string_view kOutcomeStarted = "started";
inline constexpr std::string_view kOutcomeFailed = "failed";

// "Roblox app", "Share link" or "Experience {placeId}".
std::string last_launch_target_text(const roblox::LaunchTarget& target);

// Stores settings.lastLaunch {now, the version the flag check read, the active profile's name,
// the target's text, the outcome}, saves the settings and announces them (also when the save
// failed: the record stays in memory). The profiles lock and the settings lock are taken one
// after the other, never together.
void record_last_launch(config::SettingsStore& settings, const profiles::LockedProfiles& profiles,
                        const util::Clock& clock, const roblox::LaunchTarget& target,
                        std::string_view outcome, std::optional<std::string> roblox_version);

// Roblox\logs under the local application-data folder.
std::filesystem::path roblox_logs_folder(const std::filesystem::path& local_app_data);

}  // namespace corvyn::session
