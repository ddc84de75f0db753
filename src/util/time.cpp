/*
 * Converts between nanosecond UTC time points and proleptic Gregorian calendar fields, formats
 * them as RFC 3339, file-stamp and date text, parses RFC 3339 back, and supplies the real clock.
 * to_civil splits a time point into whole days, seconds of the day and nanoseconds, then passes
 * the days to civil_from_days. from_civil and parse_rfc3339 go the other way through
 * days_from_civil. Every formatter starts from to_civil, and the two RFC 3339 formatters share
 * date_time_base for the fixed date and time part. SystemClock reads the system and steady clocks
 * and sleeps on a condition variable that wakes only on timeout or a stop request.
 */
#include "util/time.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvyn::util {

namespace {

// Days since 1970-01-01 for a civil date, and back (Howard Hinnant's algorithms).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day falls at the end of the year and January and
    // February belong to the year before. Example: 2000-03-01 gives era 5, yoe 0, doy 0 and doe 0,
    // so the result is 5*146097 - 719468 = 11017 days.
    y -= m <= 2;
    // Floor division into 400-year eras, so negative years land in the era below instead of
    // rounding toward zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The day of the March-based year: (153*month+2)/5 gives the running total of the repeating
    // 31/30-day month pattern that starts in March.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int& year, unsigned& month, unsigned& day) {
    // Shifts the epoch to 0000-03-01 so that eras and years begin on a March day; this is the
    // exact inverse of days_from_civil.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The year of the era: leap days every 4 years, dropped every 100 and restored every 400, are
    // removed before dividing by 365.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted in the previous March-based year, so they move one
    // calendar year on.
    year = static_cast<int>(y + (month <= 2));
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12 because it indexes the table; parse_rfc3339 checks the month before it calls
    // this.
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

std::string date_time_base(const CivilTime& c) {
    // Years are zero-padded to at least four digits; the fraction and zone are appended by the
    // callers.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                       c.minute, c.second);
}

}  // namespace

SysTime SystemClock::now() const {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

MonoTime SystemClock::monotonic() const { return std::chrono::steady_clock::now(); }

bool SystemClock::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) const {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // The predicate never becomes true, so the wait ends only by timeout or by the stop token, and
    // wait_for then returns false. The stop_requested check tells the two cases apart: a timeout
    // returns true and a stop returns false.
    return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

std::shared_ptr<Clock> system_clock() {
    // A function-local static, so all callers share one instance, created on first use.
    static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

CivilTime to_civil(SysTime time) {
    using namespace std::chrono;
    auto ns = time.time_since_epoch().count();
    // Division truncates toward zero, so before 1970 the remainder is negative and is moved into
    // 0..999999999 by borrowing a second. Example: -1 ns gives secs -1 and sub 999999999.
    int64_t secs = ns / 1'000'000'000;
    int64_t sub = ns % 1'000'000'000;
    if (sub < 0) {
        sub += 1'000'000'000;
        --secs;
    }
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    // The same borrow for days: secs -1 gives days -1 and rem 86399, which is 1969-12-31 23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    CivilTime c{};
    civil_from_days(days, c.year, c.month, c.day);
    c.hour = static_cast<unsigned>(rem / 3600);
    c.minute = static_cast<unsigned>(rem % 3600 / 60);
    c.second = static_cast<unsigned>(rem % 60);
    c.nanos = static_cast<uint32_t>(sub);
    return c;
}

SysTime from_civil(const CivilTime& c) {
    int64_t days = days_from_civil(c.year, c.month, c.day);
    int64_t secs = days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
    return SysTime(std::chrono::nanoseconds(secs * 1'000'000'000 + c.nanos));
}

std::string format_rfc3339(SysTime time) {
    CivilTime c = to_civil(time);
    std::string out = date_time_base(c);
    // Uses the shortest of 3, 6 or 9 digits that shows the fraction exactly. Examples: 500000000
    // ns gives .500, 500000 ns gives .000500, and 5 ns gives .000000005.
    if (c.nanos != 0) {
        if (c.nanos % 1'000'000 == 0)
            out += fmt::format(".{:03}", c.nanos / 1'000'000);
        else if (c.nanos % 1'000 == 0)
            out += fmt::format(".{:06}", c.nanos / 1'000);
        else
            out += fmt::format(".{:09}", c.nanos);
    }
    out += 'Z';
    return out;
}

std::string format_rfc3339_millis(SysTime time) {
    CivilTime c = to_civil(time);
    // Truncates to whole milliseconds rather than rounding, and always writes the fraction, even
    // .000.
    return fmt::format("{}.{:03}Z", date_time_base(c), c.nanos / 1'000'000);
}

std::string format_file_stamp(SysTime time) {
    CivilTime c = to_civil(time);
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute,
                       c.second);
}

std::string format_utc_date(SysTime time) {
    CivilTime c = to_civil(time);
    return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

tl::expected<SysTime, std::string> parse_rfc3339(std::string_view s) {
    size_t i = 0;
    // Reads exactly count ASCII digits at i. It advances only when all of them are digits, and it
    // accepts no sign or space.
    auto digits = [&](size_t count, unsigned& out) -> bool {
        if (i + count > s.size()) return false;
        unsigned v = 0;
        for (size_t k = 0; k < count; ++k) {
            char ch = s[i + k];
            if (ch < '0' || ch > '9') return false;
            v = v * 10 + static_cast<unsigned>(ch - '0');
        }
        out = v;
        i += count;
        return true;
    };
    auto expect = [&](char ch) -> bool {
        if (i < s.size() && s[i] == ch) {
            ++i;
            return true;
        }
        return false;
    };
    // Accepts the upper-case letter or its lower-case form, so both T and t, and both Z and z,
    // pass.
    auto expect_ci = [&](char upper) -> bool {
        if (i < s.size() && (s[i] == upper || s[i] == upper + ('a' - 'A'))) {
            ++i;
            return true;
        }
        return false;
    };
    const std::string invalid = "input contains invalid characters";
    // Only empty input is reported as a premature end here; a short but non-empty date such as
    // "2026" fails on the missing '-' as invalid characters.
    if (s.empty()) return tl::unexpected(std::string("premature end of input"));
    unsigned year, month, day, hour, minute, second;
    if (!digits(4, year) || !expect('-') || !digits(2, month) || !expect('-') || !digits(2, day))
        return tl::unexpected(invalid);
    // A space between the date and the time is accepted as well as T or t.
    if (!(expect_ci('T') || expect(' '))) return tl::unexpected(invalid);
    if (!digits(2, hour) || !expect(':') || !digits(2, minute) || !expect(':') ||
        !digits(2, second))
        return tl::unexpected(invalid);
    uint32_t nanos = 0;
    if (expect('.')) {
        size_t start = i;
        uint64_t frac = 0;
        size_t count = 0;
        // Every fraction digit is consumed, but only the first nine are kept, so extra precision
        // is truncated rather than rounded.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (count < 9) {
                frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
                ++count;
            }
            ++i;
        }
        if (i == start) return tl::unexpected(invalid);
        // Scales the kept digits to nanoseconds: ".5" gives frac 5, then 500000000.
        while (count < 9) {
            frac *= 10;
            ++count;
        }
        nanos = static_cast<uint32_t>(frac);
    }
    int offset_minutes = 0;
    if (expect_ci('Z')) {
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int sign = s[i] == '-' ? -1 : 1;
        ++i;
        unsigned oh, om;
        if (!digits(2, oh) || !expect(':') || !digits(2, om)) return tl::unexpected(invalid);
        if (oh > 23 || om > 59) return tl::unexpected(std::string("input is out of range"));
        // Example: "-05:30" gives -330 minutes, and subtracting that below adds 5 h 30 min to
        // reach UTC.
        offset_minutes = sign * static_cast<int>(oh * 60 + om);
    } else {
        // When the input simply ends after the seconds or the fraction, the missing offset is
        // reported as a premature end; any other character is reported as invalid.
        return tl::unexpected(i >= s.size() ? std::string("premature end of input") : invalid);
    }
    if (i != s.size()) return tl::unexpected(std::string("trailing input"));
    // Ranges are checked only once the whole text is well formed, so syntax errors take
    // precedence. Second 60 is let through for a leap second.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(static_cast<int>(year), month) ||
        hour > 23 || minute > 59 || second > 60)
        return tl::unexpected(std::string("input is out of range"));
    // A leap second is folded into the next second. Whole seconds of a four-digit year fit
    // easily; only the nanosecond count can overflow, so it is checked before any clock maths.
    int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                   (second == 60 ? 60 : second) - int64_t{offset_minutes} * 60;
    int64_t sub = nanos;
    // Example: 1969-12-31T23:59:59.5Z gives secs -1 and sub 500000000, which become secs 0 and sub
    // -500000000, giving -500000000 ns.
    if (secs < 0 && sub > 0) {
        // Counted up from the second below, so the earliest time the clock holds still fits.
        ++secs;
        sub -= 1'000'000'000;
    }
    int64_t ns = 0;
    // The GCC/Clang builtins report overflow instead of wrapping, so times outside the signed
    // 64-bit nanosecond range, roughly years 1677 to 2262, come back as out of range.
    if (__builtin_mul_overflow(secs, int64_t{1'000'000'000}, &ns) ||
        __builtin_add_overflow(ns, sub, &ns))
        return tl::unexpected(std::string("input is out of range"));
    return SysTime(std::chrono::nanoseconds(ns));
}

}  // namespace corvyn::util
