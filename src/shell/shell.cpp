#include "shell/shell.h"

#include <condition_variable>
#include <mutex>

namespace corvyn::shell {

void Shell::run_on_main(const std::function<void()>& task) {
    if (on_main_thread()) {
        task();
        return;
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    post_to_main([&] {
        task();
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
}

std::string setup_failure_text(std::string_view error) {
    return "Corvyn's setup step failed: " + std::string(error);
}

}  // namespace corvyn::shell
