#pragma once

// Short finished texts for the user about soft outcomes (a launch that went on without a server
// pick, a kept Fast Flags file, ...), handed to the front-end once each.

#include <mutex>
#include <string>
#include <vector>

namespace corvyn::session {

class NoticeQueue {
public:
    // Appends at the end; no limit, no de-duplication.
    void queue_notice(std::string text);
    // Takes the whole queue and leaves it empty, in one hold of the lock.
    std::vector<std::string> take_notices();

private:
    std::mutex mutex_;
    std::vector<std::string> notices_;
};

}  // namespace corvyn::session
