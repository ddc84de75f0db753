/*
 * Polls in real time, every 200 µs for up to 30 s, until the background loop being driven is
 * sleeping on the manual clock. step records the sleep count before it advances, so only a sleep
 * that starts after the advance counts.
 */
#include "support/stepping_clock.h"

#include <thread>

namespace corvyn::testing {

namespace {

template <typename Done>
bool wait_until(Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // hang guard
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace

bool SteppingClock::wait_for_sleep() const {
    return wait_until([&] { return inner_.sleepers() > 0; });
}

bool SteppingClock::step(std::chrono::nanoseconds by) {
    int before = sleeps_;
    inner_.advance(by);
    return wait_until([&] { return sleeps_ > before && inner_.sleepers() > 0; });
}

}  // namespace corvyn::testing
