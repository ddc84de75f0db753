#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace corvyn::core {

// Plain texts for the user, each handed to the page once, in the order they were added.
class NoticeQueue {
public:
    void push(std::string text) {
        std::lock_guard lock(mutex_);
        notices_.push_back(std::move(text));
    }
    // Takes every queued notice, oldest first, leaving the queue empty.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        out.swap(notices_);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> notices_;
};

}  // namespace corvyn::core
