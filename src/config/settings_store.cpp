/*
 * Holds the live settings record behind settings_mutex_, with a revision count that lets a writer
 * replace the record only if nothing changed meanwhile. Saves take save_mutex_, copy the record
 * under the settings lock, encode the pretty form and write it with write_store_file, passing
 * keep_file_. save_and_emit then sends the compact form of the same copy to the event sink.
 */
#include "config/settings_store.h"

#include <fmt/format.h>

#include "config/set_aside.h"
#include "config/settings_json.h"
#include "util/fs.h"

namespace corvyn::config {

SettingsStore::SettingsStore(std::filesystem::path config_dir, LoadedSettings loaded)
    : config_dir_(std::move(config_dir)),
      keep_file_(std::move(loaded.keep_file)),
      settings_(std::move(loaded.settings)) {}

SettingsStore::SettingsStore(std::filesystem::path config_dir, Settings initial)
    : config_dir_(std::move(config_dir)), settings_(std::move(initial)) {}

Settings SettingsStore::snapshot() const {
    std::lock_guard lock(settings_mutex_);
    return settings_;
}

void SettingsStore::replace(Settings next) {
    std::lock_guard lock(settings_mutex_);
    settings_ = std::move(next);
    // Every stored change moves the revision on, so replace_if_unchanged can detect it.
    ++revision_;
}

SettingsStore::Revised SettingsStore::snapshot_revised() const {
    std::lock_guard lock(settings_mutex_);
    return {settings_, revision_};
}

std::optional<uint64_t> SettingsStore::replace_if_unchanged(Settings next, uint64_t revision) {
    std::lock_guard lock(settings_mutex_);
    // For example, a writer copies the record at revision 4, another thread's update makes it 5,
    // and this call with 4 returns none; the caller must start again from a new copy.
    if (revision_ != revision) return std::nullopt;
    settings_ = std::move(next);
    // Returns the new revision, 5 when storing over revision 4.
    return ++revision_;
}

tl::expected<void, core::Problem> SettingsStore::write_locked(const Settings& settings) const {
    std::string bytes;
    if (auto encoded = serialize_settings_json_pretty(settings, bytes); !encoded) {
        // An encoding failure (an install folder whose text is not valid UTF-8) becomes an I/O
        // problem carrying the generic save-failed text.
        return tl::unexpected(core::io_problem(std::string(kSettingsSaveFailedText),
                                              util::io_error_other(encoded.error())));
    }
    // A damaged file that couldn't be moved aside at start is never replaced.
    if (auto written = write_store_file(file_path(), bytes, keep_file_); !written)
        return tl::unexpected(
            core::io_problem(std::string(kSettingsSaveFailedText), written.error()));
    return {};
}

tl::expected<void, core::Problem> SettingsStore::save() {
    std::lock_guard save_lock(save_mutex_);
    // The lock order is save_mutex_ then settings_mutex_, taken inside snapshot().
    return write_locked(snapshot());
}

tl::expected<void, core::Problem> SettingsStore::save_and_emit(AnnounceWhen when) {
    std::lock_guard save_lock(save_mutex_);
    Settings saved = snapshot();
    auto result = write_locked(saved);
    // With Saved, a failed write sends no event; the emit's own result is ignored either way.
    if (result || when == AnnounceWhen::Always) {
        // Without a sink the event is skipped, but the save result is still returned.
        if (auto* events = event_sink()) (void)emit_settings_changed(*events, saved);
    }
    return result;
}

Settings snapshot_settings(const SettingsStore& store) {
    return store.snapshot();
}

tl::expected<void, core::Problem> save_settings(SettingsStore& store) {
    return store.save();
}

tl::expected<void, std::string> emit_settings_changed(core::EventSink& events,
                                                      const Settings& settings) {
    std::string payload;
    // An encoding failure returns before anything is sent.
    if (auto encoded = serialize_settings_json(settings, payload); !encoded) return encoded;
    if (!events.emit(kSettingsChangedEvent, std::move(payload)))
        return tl::unexpected(std::string("the window refused the event settings://changed"));
    return {};
}

tl::expected<void, core::Problem> save_and_emit_settings(SettingsStore& store, AnnounceWhen when) {
    return store.save_and_emit(when);
}

}  // namespace corvyn::config
