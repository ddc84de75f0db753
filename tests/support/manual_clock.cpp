/*
 * Keeps wall time and elapsed time under one mutex. Sleepers wait on a condition variable for
 * elapsed time to reach their target, and advance moves both times and wakes them.
 */
#include "support/manual_clock.h"

namespace corvyn::testing {

ManualClock::ManualClock(util::SysTime start) : wall_(start) {}

util::SysTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

util::MonoTime ManualClock::monotonic() const {
    std::lock_guard lock(mutex_);
    return util::MonoTime(std::chrono::duration_cast<util::MonoTime::duration>(elapsed_));
}

bool ManualClock::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) const {
    std::unique_lock lock(mutex_);
    // The target is fixed against elapsed time at entry: with 1 s elapsed, a 250 ms sleep waits
    // for 1.25 s. The wait returns false when the stop token fires first.
    auto until = elapsed_ + duration;
    ++sleepers_;
    ++sleeps_started_;
    cv_.notify_all();
    bool reached = cv_.wait(lock, stop, [&] { return elapsed_ >= until; });
    --sleepers_;
    return reached;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    {
        std::lock_guard lock(mutex_);
        wall_ += by;
        elapsed_ += by;
    }
    cv_.notify_all();
}

// set changes only the wall time, so it never wakes a sleeper.
void ManualClock::set(util::SysTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

int ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

long ManualClock::sleeps_started() const {
    std::lock_guard lock(mutex_);
    return sleeps_started_;
}

}  // namespace corvyn::testing
