#pragma once

#include <atomic>
#include <chrono>

#include "support/manual_clock.h"

namespace corvyn::testing {

// A manual clock for driving one background loop pass by pass: `step` moves the time on and
// waits until the loop has done its work and gone back to sleep.
class SteppingClock final : public util::Clock {
public:
    explicit SteppingClock(util::SysTime start = util::SysTime(std::chrono::seconds(1'700'000'000)))
        : inner_(start) {}

    util::SysTime now() const override { return inner_.now(); }
    util::MonoTime monotonic() const override { return inner_.monotonic(); }
    bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) const override {
        ++sleeps_;
        return inner_.sleep_for(duration, stop);
    }

    // Waits (up to 30 s of real time) until the loop sleeps; false when it never did.
    bool wait_for_sleep() const;
    // Advances by `by`, which must end the loop's current sleep, and waits until it sleeps again.
    bool step(std::chrono::nanoseconds by);
    // Advances without waiting for the loop.
    void advance(std::chrono::nanoseconds by) { inner_.advance(by); }
    int sleepers() const { return inner_.sleepers(); }
    // Moves the wall time only (no sleeper wakes).
    void set_wall(util::SysTime wall) { inner_.set(wall); }
    int sleeps() const { return sleeps_; }

private:
    ManualClock inner_;
    mutable std::atomic<int> sleeps_{0};
};

}  // namespace corvyn::testing
