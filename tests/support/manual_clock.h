#pragma once

#include <condition_variable>
#include <mutex>

#include "util/time.h"

namespace corvyn::testing {

// A clock that only moves when the test says so. Sleepers wake when the time they wait for has
// been reached by `advance`, or when stopped.
class ManualClock final : public util::Clock {
public:
    explicit ManualClock(util::SysTime start = util::SysTime(std::chrono::seconds(1'700'000'000)));

    util::SysTime now() const override;
    util::MonoTime monotonic() const override;
    bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) const override;

    void advance(std::chrono::nanoseconds by);
    void set(util::SysTime wall);
    // Number of threads currently inside sleep_for.
    int sleepers() const;
    // Number of sleep_for calls so far: tells a sleeper that went back to sleep from one that
    // hasn't woken from the last advance yet.
    long sleeps_started() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any cv_;
    util::SysTime wall_;
    std::chrono::nanoseconds elapsed_{0};
    mutable int sleepers_ = 0;
    mutable long sleeps_started_ = 0;
};

}  // namespace corvyn::testing
