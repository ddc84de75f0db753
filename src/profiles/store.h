#pragma once

// The profile store: loaded once at start from profiles.json (repaired so that the five built-in
// profiles and valid active and default ids always exist), saved after every change and
// announced to the page with profiles://changed.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "core/problem.h"
#include "profiles/profile.h"
#include "core/event_sink.h"
#include "util/io_error.h"
#include "util/time.h"

namespace corvyn::profiles {

inline constexpr std::string_view kProfilesFileName = "profiles.json";
inline constexpr std::string_view kProfilesChangedEvent = "profiles://changed";
// Fifty profiles with large flag sets stay far below this; a larger file is unreadable.
inline constexpr uint64_t kProfilesFileLimit = 64u << 20;

// The live store as the application state holds it: one lock, held only to copy or change the
// store, never across file work, events or calls that take the lock themselves.
class LockedProfiles {
public:
    explicit LockedProfiles(ProfileStore store = {}) : store_(std::move(store)) {}
    LockedProfiles(const LockedProfiles&) = delete;
    LockedProfiles& operator=(const LockedProfiles&) = delete;

    ProfileStore snapshot() const {
        std::lock_guard lock(mutex_);
        return store_;
    }
    void replace(ProfileStore store) {
        std::lock_guard lock(mutex_);
        store_ = std::move(store);
    }
    // Runs `change` on the store under the lock and returns what it returns.
    template <typename F>
    auto modify(F&& change) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(change)(store_);
    }
    template <typename F>
    auto read(F&& reader) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(reader)(static_cast<const ProfileStore&>(store_));
    }

    // Set at start when a damaged profiles.json could be neither read nor moved aside: saves are
    // then refused for the run, so the file is never written over.
    void keep_file(std::optional<util::IoError> error) {
        std::lock_guard lock(mutex_);
        kept_file_ = std::move(error);
    }
    std::optional<util::IoError> kept_file() const {
        std::lock_guard lock(mutex_);
        return kept_file_;
    }

private:
    mutable std::mutex mutex_;
    ProfileStore store_;
    std::optional<util::IoError> kept_file_;
};

// What else shows the active profile and is refreshed after every announced change: Discord
// presence and the tray menu. Each takes the profile lock itself; either may be empty.
struct ProfileRefreshHooks {
    std::function<void()> update_presence;
    std::function<void()> rebuild_tray_menu;
};

std::filesystem::path profiles_path(const std::filesystem::path& config_folder);

// The store of a fresh installation: the five presets, "balanced" active and default.
ProfileStore default_profile_store(const util::Clock& clock);

// Appends missing built-in profiles in kind order and points a default or active id that names
// no profile at "balanced" (active: at the default). Changes nothing else.
void repair_profile_store(ProfileStore& store, const util::Clock& clock);

struct LoadedProfiles {
    ProfileStore store;
    // Why a damaged profiles.json couldn't be moved aside; the file is kept and never written
    // over in this run (see LockedProfiles::keep_file).
    std::optional<util::IoError> keep_file;
};

// Reads and repairs profiles.json. A missing file gives the default store silently. A file that
// exists but can't be read, isn't UTF-8 or isn't a valid store is logged, moved aside to
// profiles.unreadable-<UTC stamp>.json, and the default store is used. Writes nothing else.
LoadedProfiles load_profile_store(const std::filesystem::path& config_folder, const util::Clock& clock);

// Writes a copy of the store (taken under its lock) to profiles.json; on failure the problem
// "Couldn't save your profiles." and the store in memory stays as it is. A kept damaged file
// (LockedProfiles::keep_file) is a failure too.
tl::expected<void, core::Problem> save_profiles(const LockedProfiles& profiles,
                                               const std::filesystem::path& config_folder);

// Sends profiles://changed with the store's compact JSON; false when the shell refused it.
bool emit_profiles_changed(core::EventSink& events, const ProfileStore& store);

// The ending of every profile change: save, then (only when saved) announce the copy taken after
// the save, refresh presence and the tray, and return that copy.
tl::expected<ProfileStore, core::Problem> save_and_announce_profiles(
    const LockedProfiles& profiles, const std::filesystem::path& config_folder,
    core::EventSink& events, const ProfileRefreshHooks& hooks = {});

}  // namespace corvyn::profiles
