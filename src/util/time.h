#pragma once

#include <tl/expected.hpp>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvyn::util {

using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
using MonoTime = std::chrono::steady_clock::time_point;

// The one clock handed to everything that waits, caches or times out, so tests can run the
// long rules in microseconds.
class Clock {
public:
    virtual ~Clock() = default;
    virtual SysTime now() const = 0;         // wall time, UTC
    virtual MonoTime monotonic() const = 0;  // for intervals
    // Sleeps for `duration` or until the stop token is triggered; returns false when stopped.
    virtual bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) const = 0;
};

class SystemClock final : public Clock {
public:
    SysTime now() const override;
    MonoTime monotonic() const override;
    bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) const override;
};

// The process's real clock.
std::shared_ptr<Clock> system_clock();

// RFC 3339 in UTC with "Z": a fraction only when the sub-second part is not zero, with 3 digits
// for whole milliseconds, else 6 for whole microseconds, else 9.
std::string format_rfc3339(SysTime time);
// RFC 3339 in UTC with exactly three digits of milliseconds (log lines).
std::string format_rfc3339_millis(SysTime time);
// Parses an RFC 3339 date and time with any offset ("Z", "+02:00", ...) into UTC.
tl::expected<SysTime, std::string> parse_rfc3339(std::string_view text);
// UTC "%Y%m%d-%H%M%S", used inside file names.
std::string format_file_stamp(SysTime time);
// UTC "%Y-%m-%d".
std::string format_utc_date(SysTime time);

// Calendar helpers (proleptic Gregorian, UTC).
struct CivilTime {
    int year;
    unsigned month, day, hour, minute, second;
    uint32_t nanos;
};
CivilTime to_civil(SysTime time);
SysTime from_civil(const CivilTime& civil);

}  // namespace corvyn::util
