/*
 * Loads, repairs, saves and announces the profile store. A file that can't be read, isn't UTF-8 or
 * doesn't parse is replaced by the default store and moved aside; if the move fails, its error
 * comes back in keep_file. Saving and announcing work on snapshots, so the store's lock is held
 * only while copying, never during file writes, events or hooks.
 */
#include "profiles/store.h"

#include "core/logging.h"
#include "config/set_aside.h"
#include "util/fs.h"
#include "util/text.h"

namespace corvyn::profiles {

namespace {

static const core::Logger store_log{"corvyn::profiles"};

}  // namespace

std::filesystem::path profiles_path(const std::filesystem::path& config_folder) {
    return config_folder / kProfilesFileName;
}

ProfileStore default_profile_store(const util::Clock& clock) {
    ProfileStore store;
    store.active = "balanced";
    store.default_id = "balanced";
    // Each built-in profile takes its own clock reading, in kPresetKinds order.
    for (PresetKind kind : kPresetKinds) store.profiles.push_back(builtin_profile(kind, clock.now()));
    return store;
}

void repair_profile_store(ProfileStore& store, const util::Clock& clock) {
    for (PresetKind kind : kPresetKinds) {
        bool present = false;
        for (const auto& profile : store.profiles) present = present || profile.builtin == kind;
        if (!present) store.profiles.push_back(builtin_profile(kind, clock.now()));
    }
    // The default id is put right first, so an active id that names no profile falls back to a
    // default that exists.
    if (!find_profile(store.profiles, store.default_id))
        store.default_id = fallback_default_id(store.profiles);
    if (!find_profile(store.profiles, store.active)) store.active = store.default_id;
}

LoadedProfiles load_profile_store(const std::filesystem::path& config_folder, const util::Clock& clock) {
    const std::filesystem::path path = profiles_path(config_folder);
    auto bytes = config::read_store_file(path, kProfilesFileLimit);
    // A read that succeeds with no bytes gives the default store, with no warning and nothing
    // moved aside.
    if (bytes && !*bytes) return {default_profile_store(clock), std::nullopt};

    std::string error;
    ProfileStore store;
    if (!bytes) {
        error = bytes.error().text;
    } else if (!util::is_valid_utf8(**bytes)) {
        error = "the file isn't valid UTF-8";
    } else if (auto read = read_profile_store_document(**bytes); !read) {
        error = read.error().text();
    } else {
        store = std::move(*read);
    }
    // Any of the three failures ends here with the default store; only a store that parsed goes on
    // to repair.
    if (!error.empty()) {
        store_log.warn("profiles.json was unreadable ({}); restoring built-in profiles", error);
        // Moved aside so the next save can't replace it; when even that fails the file stays
        // and saves are refused for this run.
        LoadedProfiles loaded{default_profile_store(clock), std::nullopt};
        if (auto moved = config::set_aside_file(path, clock); !moved) {
            store_log.warn("Couldn't move the unreadable profiles.json aside: {}",
                           moved.error().text);
            // The error is handed back so the caller can record it with LockedProfiles::keep_file,
            // whose value save_profiles passes to write_store_file.
            loaded.keep_file = moved.error();
        }
        return loaded;
    }
    repair_profile_store(store, clock);
    return {std::move(store), std::nullopt};
}

tl::expected<void, core::Problem> save_profiles(const LockedProfiles& profiles,
                                               const std::filesystem::path& config_folder) {
    // The store is copied under its lock and written with the lock released, so a slow write never
    // blocks other users of the store.
    const ProfileStore copy = profiles.snapshot();
    if (auto written = config::write_store_file(profiles_path(config_folder),
                                                profile_store_json_pretty(copy), profiles.kept_file());
        !written)
        return tl::unexpected(core::io_problem("Couldn't save your profiles.", written.error()));
    return {};
}

bool emit_profiles_changed(core::EventSink& events, const ProfileStore& store) {
    return events.emit(kProfilesChangedEvent, profile_store_json_compact(store));
}

tl::expected<ProfileStore, core::Problem> save_and_announce_profiles(
    const LockedProfiles& profiles, const std::filesystem::path& config_folder,
    core::EventSink& events, const ProfileRefreshHooks& hooks) {
    if (auto saved = save_profiles(profiles, config_folder); !saved)
        return tl::unexpected(std::move(saved.error()));
    // A second snapshot, taken after the write, is what gets announced and returned.
    ProfileStore copy = profiles.snapshot();
    emit_profiles_changed(events, copy);  // a refused event changes nothing
    // Both hooks take the profile lock themselves, so they run only after every snapshot here has
    // released it.
    if (hooks.update_presence) hooks.update_presence();
    if (hooks.rebuild_tray_menu) hooks.rebuild_tray_menu();
    return copy;
}

}  // namespace corvyn::profiles
