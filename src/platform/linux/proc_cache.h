#pragma once

// Facts about each process kept from one pass over /proc to the next. A pass reads the process
// folder's entries (cheap) and looks again only at processes that are new, still young (a
// starting process may exec or rename itself), or due in a slow rotation over all the others,
// so a pass costs little more than the folder read however many processes run.

#include <dirent.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvyn::platform {

struct ProcCacheTuning {
    std::chrono::steady_clock::duration young = std::chrono::seconds(10);
    size_t rotation = 16;  // processes looked at again per pass besides the new and young ones
};

template <typename Facts>
class ProcCache {
public:
    using Read = std::function<Facts(std::uint32_t pid)>;

    explicit ProcCache(ProcCacheTuning tuning = {}) : tuning_(tuning) {}

    // One pass; false when the folder can't be read (the cache is kept). Afterwards `each`
    // visits the live processes in folder order.
    bool refresh(const std::string& proc_root, std::chrono::steady_clock::time_point now, const Read& read) {
        DIR* dir = ::opendir(proc_root.c_str());
        if (!dir) return false;
        order_.clear();
        ++pass_;
        while (dirent* entry = ::readdir(dir)) {
            std::uint32_t pid = 0;
            std::string_view name(entry->d_name);
            auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
            if (ec != std::errc() || ptr != name.data() + name.size() || pid == 0) continue;
            auto [it, added] = entries_.try_emplace(pid);
            Entry& e = it->second;
            if (added) {
                // Processes found by the first pass were there before us: not young.
                e.young_until = first_ ? now : now + tuning_.young;
                e.facts = read(pid);
            } else if (now < e.young_until) {
                e.facts = read(pid);
            }
            e.pass = pass_;
            order_.push_back(pid);
        }
        ::closedir(dir);
        first_ = false;
        for (auto it = entries_.begin(); it != entries_.end();)
            it = it->second.pass == pass_ ? std::next(it) : entries_.erase(it);
        // The rotation catches what changed in an older process (an exec, a new descriptor).
        for (size_t i = 0; i < tuning_.rotation && i < order_.size(); ++i) {
            cursor_ = cursor_ % order_.size();
            const std::uint32_t pid = order_[cursor_++];
            entries_[pid].facts = read(pid);
        }
        return true;
    }

    template <typename F>
    void each(F&& visit) const {
        for (std::uint32_t pid : order_) visit(pid, entries_.at(pid).facts);
    }

private:
    struct Entry {
        Facts facts{};
        std::chrono::steady_clock::time_point young_until{};
        std::uint64_t pass = 0;
    };
    ProcCacheTuning tuning_;
    std::unordered_map<std::uint32_t, Entry> entries_;
    std::vector<std::uint32_t> order_;
    std::uint64_t pass_ = 0;
    size_t cursor_ = 0;
    bool first_ = true;
};

}  // namespace corvyn::platform
