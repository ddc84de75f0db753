#pragma once

// The stored settings record with its two locks, and the write side: snapshots, saves of
// settings.json and the settings://changed event.
//
// The settings lock guards the record and is held only to copy it out or change it, never while
// encoding, writing or emitting. The save lock serialises saves: the snapshot is taken inside it,
// so an older record is never written after a newer one, and the event of each save goes out in
// save order carrying the record that save wrote.

#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/problem.h"
#include "config/settings.h"
#include "config/settings_load.h"
#include "core/event_sink.h"
#include "util/io_error.h"

namespace corvyn::config {

inline constexpr std::string_view kSettingsChangedEvent = "settings://changed";
inline constexpr std::string_view kSettingsSaveFailedText = "Couldn't save your settings.";

// Whether a save-and-emit announces the record when the save failed (a launch recording its
// outcome does; the patch path and the commands don't).
enum class AnnounceWhen { Saved, Always };

class SettingsStore {
  public:
    // `loaded` is the result of the start-up load; a damaged file it had to leave in place is
    // never written over by this store.
    SettingsStore(std::filesystem::path config_dir, LoadedSettings loaded);
    explicit SettingsStore(std::filesystem::path config_dir,
                           Settings initial = Settings::defaults());

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const std::filesystem::path& config_dir() const { return config_dir_; }
    std::filesystem::path file_path() const { return settings_file_path(config_dir_); }

    // A deep copy of the stored record.
    Settings snapshot() const;
    // Replaces the stored record (callers sanitise first).
    void replace(Settings next);
    // Changes the stored record in place under the settings lock; returns the record as stored.
    template <typename Change>
    Settings update(Change&& change) {
        std::lock_guard lock(settings_mutex_);
        change(settings_);
        ++revision_;
        return settings_;
    }

    // A copy together with the count of changes stored so far, for a writer that builds the next
    // record from a copy and must not overwrite a change another thread stored meanwhile.
    struct Revised {
        Settings settings;
        uint64_t revision = 0;
    };
    Revised snapshot_revised() const;
    // Stores `next` only while no other change was stored since `revision`; the new revision,
    // or none when the record had changed.
    std::optional<uint64_t> replace_if_unchanged(Settings next, uint64_t revision);

    // Writes settings.json from a snapshot taken under the save lock.
    tl::expected<void, core::Problem> save();
    // Saves, then sends settings://changed with the record that was written (see AnnounceWhen),
    // both under the save lock so events follow the order of the saves.
    tl::expected<void, core::Problem> save_and_emit(AnnounceWhen when = AnnounceWhen::Saved);

    // Where settings://changed goes; none until the shell exists (events are then skipped).
    void set_event_sink(core::EventSink* sink) { events_.store(sink); }
    core::EventSink* event_sink() const { return events_.load(); }

    // Set when a damaged settings.json is still in place: saves are refused for this run.
    const std::optional<util::IoError>& kept_file() const { return keep_file_; }

  private:
    tl::expected<void, core::Problem> write_locked(const Settings& settings) const;

    const std::filesystem::path config_dir_;
    const std::optional<util::IoError> keep_file_;
    mutable std::mutex settings_mutex_;
    Settings settings_;
    uint64_t revision_ = 0;  // bumped by every change of settings_
    std::mutex save_mutex_;
    std::atomic<core::EventSink*> events_{nullptr};
};

// The operations the rest of the program uses.
Settings snapshot_settings(const SettingsStore& store);
tl::expected<void, core::Problem> save_settings(SettingsStore& store);
// Sends settings://changed with the compact form of `settings`; an encoding failure or a refusal
// by the shell comes back as a text (no caller acts on it).
tl::expected<void, std::string> emit_settings_changed(core::EventSink& events,
                                                      const Settings& settings);
tl::expected<void, core::Problem> save_and_emit_settings(SettingsStore& store,
                                                        AnnounceWhen when = AnnounceWhen::Saved);

}  // namespace corvyn::config
