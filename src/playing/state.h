#pragma once

// The now-playing records: the current game session, the card of a play that ended, the signed-in
// account, the caches of universes, games and server locations, and the recent-games history.
// Each sits behind a lock of its own.
//
// Lock order: `now_playing` is the outermost; while it is held only the settings lock, then
// `game_cache`, then `location_cache`, then the history may be taken. Everywhere else one lock is
// held at a time. `reconcile_mutex` is taken before any of them and only by the running-state
// transition.

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>

#include "history/history.h"
#include "roblox/activity.h"
#include "roblox/web.h"
#include "util/io_error.h"
#include "util/time.h"

namespace corvyn::playing {

// The game server the player is in, as the log follower tracks it.
using GameSession = roblox::LogJoin;
using roblox::GameInfo;
using roblox::RobloxUser;
using roblox::ServerLocation;

// A value behind its own lock; readers take a copy.
template <typename T>
class Guarded {
public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }
    // Runs `f` on the value under the lock.
    template <typename F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return f(value_);
    }
    template <typename F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(mutex_);
        return f(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// A cache that keeps its entries for the life of the process; a later insert replaces.
template <typename K, typename V>
class CacheMap {
public:
    std::optional<V> find(const K& key) const {
        std::lock_guard lock(mutex_);
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }
    void insert(K key, V value) {
        std::lock_guard lock(mutex_);
        map_.insert_or_assign(std::move(key), std::move(value));
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<K, V> map_;
};

// The card of a play that ended because Roblox closed while in a game.
struct Ended {
    uint64_t place_id = 0;
    std::optional<uint64_t> universe_id;
    std::string job_id;
    roblox::ServerKind kind = roblox::ServerKind::Public;
    std::optional<std::string> name;
    std::optional<std::string> icon_url;
    std::optional<std::string> join_url;
    uint64_t played_secs = 0;
    util::SysTime at{};
    bool operator==(const Ended&) const = default;
};

// The recent-games history with what its loading left behind.
struct HistorySlot {
    Guarded<history::History> list;
    // A damaged history.json that couldn't be moved aside at start: never written over this run.
    std::optional<util::IoError> kept_file;
};

// What play tracking keeps (lock order above).
struct PlayState {
    Guarded<std::optional<GameSession>> now_playing;
    // The stop handle of the running player-log follower.
    Guarded<std::optional<std::stop_source>> log_follower;
    Guarded<std::optional<uint64_t>> player_id;
    Guarded<std::optional<RobloxUser>> player_info;
    // The game cache: details by universe, universes by place (the launch fills it too), server
    // locations by address.
    CacheMap<uint64_t, GameInfo> game_cache;
    CacheMap<uint64_t, uint64_t> universe_cache;
    CacheMap<std::string, ServerLocation> location_cache;
    HistorySlot history;
    Guarded<std::optional<Ended>> ended;
};

}  // namespace corvyn::playing
