/*
 * Makes run_on_main block on a posted task. The task and its result record are shared by pointer,
 * so a stop request can end the wait while the task still runs later. Also rounds millihertz
 * refresh rates and builds the setup-failure text.
 */
#include "shell/shell.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace corvyn::shell {

bool Shell::run_on_main(const std::function<void()>& task, std::stop_token stop) {
    if (on_main_thread()) {
        task();
        return true;
    }
    // Shared with the posted task, which outlives this call when the wait is stopped.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable_any cv;
        bool done = false;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    // The posted lambda owns copies of the task and the result record, so it stays valid after an
    // early return.
    post_to_main([task, outcome] {
        std::exception_ptr error;
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(outcome->mutex);
        outcome->error = error;
        outcome->done = true;
        outcome->cv.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    // The stop-aware wait returns the predicate's value, which is false when a stop request
    // arrives before the task is done.
    if (!outcome->cv.wait(lock, stop, [&] { return outcome->done; })) return false;
    if (outcome->error) std::rethrow_exception(outcome->error);
    return true;
}

std::optional<std::uint32_t> hz_from_millihertz(int millihertz) {
    if (millihertz <= 0) return std::nullopt;
    // The sum is widened to 64 bits so it cannot overflow near INT_MAX; 59940 mHz gives (59940 +
    // 500) / 1000 = 60.
    return static_cast<std::uint32_t>((static_cast<std::int64_t>(millihertz) + 500) / 1000);
}

std::string setup_failure_text(std::string_view error) {
    return "Corvyn's setup step failed: " + std::string(error);
}

}  // namespace corvyn::shell
