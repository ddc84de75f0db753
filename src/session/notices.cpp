/*
 * Keeps a mutex-guarded list of notice texts that producers append to and a reader drains whole in
 * one step.
 */
#include "session/notices.h"

namespace corvyn::session {

void NoticeQueue::queue_notice(std::string text) {
    std::lock_guard lock(mutex_);
    notices_.push_back(std::move(text));
}

std::vector<std::string> NoticeQueue::take_notices() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.swap(notices_);
    return out;
}

}  // namespace corvyn::session
