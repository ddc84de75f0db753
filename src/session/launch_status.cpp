#include "session/launch_status.h"

#include <fmt/format.h>

#include "util/json_writer.h"

namespace corvyn::session {

std::string_view launch_state_name(LaunchStatus::State state) {
    switch (state) {
        case LaunchStatus::State::Idle: return "idle";
        case LaunchStatus::State::Preparing: return "preparing";
        case LaunchStatus::State::Starting: return "starting";
        case LaunchStatus::State::Updating: return "updating";
        case LaunchStatus::State::Running: return "running";
        case LaunchStatus::State::Failed: return "failed";
    }
    // A value outside the listed enumerators falls back to "idle", so an out-of-range state still
    // maps to a name the listeners know.
    return "idle";
}

void write_launch_status(json::Writer& w, const LaunchStatus& status) {
    w.begin_object();
    w.key("state").string(launch_state_name(status.state));
    // Only three states carry a payload field; idle, starting and updating write the state name
    // alone, e.g. {"state":"starting"}.
    switch (status.state) {
        case LaunchStatus::State::Preparing: w.key("step").string(status.step); break;
        case LaunchStatus::State::Running: w.key("pid").unsigned_integer(status.pid); break;
        case LaunchStatus::State::Failed:
            // A failed status that holds no problem still writes a problem field, built from a
            // default-constructed Problem.
            core::serialize_problem_field(w, status.problem.value_or(core::Problem{}));
            break;
        default: break;
    }
    w.end_object();
}

std::string launch_status_json(const LaunchStatus& status) {
    json::Writer w;
    write_launch_status(w, status);
    return w.take();
}

bool emit_launch_status(core::EventSink& sink, const LaunchStatus& status) {
    return sink.emit(kLaunchStatusEvent, launch_status_json(status));
}

LaunchStatus LaunchStatusSlot::get() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void LaunchStatusSlot::set(core::EventSink& sink, LaunchStatus status) {
    {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    emit_launch_status(sink, status);
}

void LaunchStatusSlot::set_step(core::EventSink& sink, std::string step) {
    set(sink, LaunchStatus::preparing(std::move(step)));
}

bool LaunchStatusSlot::try_begin(core::EventSink& sink, std::string step) {
    LaunchStatus status = LaunchStatus::preparing(std::move(step));
    {
        std::lock_guard lock(mutex_);
        // Test and set sit in one hold, so two threads calling try_begin at once can't both see a
        // free slot; only one of them starts a launch.
        if (status_.is_busy()) return false;
        status_ = status;
    }
    emit_launch_status(sink, status);
    return true;
}

bool LaunchStatusSlot::fail_unless_busy(core::EventSink& sink, core::Problem problem) {
    LaunchStatus status = LaunchStatus::failed(std::move(problem));
    {
        std::lock_guard lock(mutex_);
        if (status_.is_busy()) return false;
        status_ = status;
    }
    emit_launch_status(sink, status);
    return true;
}

bool LaunchStatusSlot::dismiss_failed(core::EventSink& sink) {
    std::lock_guard lock(mutex_);
    if (status_.state != LaunchStatus::State::Failed) return false;
    status_ = LaunchStatus::idle();
    emit_launch_status(sink, status_);
    return true;
}

bool LaunchStatusSlot::replace_if(core::EventSink& sink, LaunchStatus::State from, LaunchStatus to) {
    {
        std::lock_guard lock(mutex_);
        if (status_.state != from) return false;
        status_ = to;
    }
    // Emits `to`, the value this call stored, rather than a fresh read, so the event matches what
    // was written even if another thread changes the slot before the emit.
    emit_launch_status(sink, to);
    return true;
}

std::string last_launch_target_text(const roblox::LaunchTarget& target) {
    if (std::holds_alternative<roblox::AppTarget>(target)) return "Roblox app";
    if (std::holds_alternative<roblox::ShareLinkTarget>(target)) return "Share link";
    // Any target that is neither the app nor a share link is read as an experience; place 1818
    // gives "Experience 1818".
    return fmt::format("Experience {}", std::get<roblox::ExperienceTarget>(target).place_id);
}

void record_last_launch(config::SettingsStore& settings, const profiles::LockedProfiles& profiles,
                        const util::Clock& clock, const roblox::LaunchTarget& target,
                        std::string_view outcome, std::optional<std::string> roblox_version) {
    config::LastLaunch record;
    // The active profile's name is copied out of the read callback, so the record holds its own
    // string once the profiles lock is released.
    record.profile = profiles.read(
        [](const profiles::ProfileStore& store) { return profiles::active_profile(store).name; });
    record.target = last_launch_target_text(target);
    record.at = clock.now();
    record.roblox_version = std::move(roblox_version);
    record.outcome = std::string(outcome);
    settings.update([&](config::Settings& s) { s.last_launch = std::move(record); });
    // A failed save is dropped: the record stays in memory and the next save writes it.
    (void)config::save_and_emit_settings(settings, config::AnnounceWhen::Always);
}

std::filesystem::path roblox_logs_folder(const std::filesystem::path& local_app_data) {
    return local_app_data / "Roblox" / "logs";
}

}  // namespace corvyn::session
