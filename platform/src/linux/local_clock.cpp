/*
 * Turns UTC instants into local time, mostly by arithmetic. Convert looks for the instant's
 * quarter hour in one cached 64-bit word and, on a hit, passes the cached offset to BreakDown. On
 * a miss it asks localtime_r for the offset at both ends of the quarter hour and caches it if they
 * agree. Whatever does not fit this scheme goes straight to localtime_r.
 */
#include "linux/local_clock.h"

namespace veltplat::lnx {
namespace {

constexpr int64_t kQuarterHour = 900;
constexpr int64_t kOffsetBias = 1 << 19; // offsets stay within a day and a bit
constexpr uint64_t kOffsetMask = (uint64_t{1} << 20) - 1;
// Quarter hours that fit the key beside the offset.
constexpr int64_t kMaxQuarter = (int64_t{1} << 43) - 2;

LocalTime FromTm(const tm &t) {
    return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_gmtoff};
}

bool OffsetAt(time_t utc, long &offset) {
    tm t{};
    if (!localtime_r(&utc, &t)) {
        return false;
    }
    offset = t.tm_gmtoff;
    return true;
}

// Rounds down, where C++ division rounds toward zero: -1 / 900 is 0, but FloorDiv(-1, 900) is -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

} // namespace

LocalTime BreakDown(int64_t utc, long offsetSeconds) {
    int64_t local = utc + offsetSeconds;
    int64_t days = FloorDiv(local, 86400);
    int64_t secs = local - days * 86400;
    // Days since 1970-01-01 to year, month and day, counted in eras of 400 years from March 0000.
    int64_t z = days + 719468;
    // Years start in March here, so a leap day comes last. For day 0, z = 719468 gives era 4, doe
    // 135080, yoe 369, doy 306 and mp 10: day 1, month 1, year 369 + 1600 + 1 = 1970.
    int64_t era = FloorDiv(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2);
    int64_t weekday = days + 4 - FloorDiv(days + 4, 7) * 7; // 1970-01-01 was a Thursday
    return LocalTime{static_cast<int>(year),
                     static_cast<int>(month),
                     static_cast<int>(day),
                     static_cast<int>(secs / 3600),
                     static_cast<int>(secs / 60 % 60),
                     static_cast<int>(secs % 60),
                     static_cast<int>(weekday),
                     offsetSeconds};
}

bool LocalClock::Convert(time_t utc, LocalTime &out) {
    int64_t quarter = FloorDiv(utc, kQuarterHour);
    if (quarter < 0 || quarter > kMaxQuarter) {
        tm t{};
        if (!localtime_r(&utc, &t)) {
            return false;
        }
        out = FromTm(t);
        return true;
    }
    // Quarter hour and offset come from a single load, so they belong together even while other
    // threads store. The + 1 keeps the initial 0 from matching quarter 0.
    uint64_t key = known_.load(std::memory_order_relaxed);
    if ((key >> 20) == static_cast<uint64_t>(quarter + 1)) {
        out = BreakDown(utc, static_cast<long>(static_cast<int64_t>(key & kOffsetMask) - kOffsetBias));
        return true;
    }
    long first = 0;
    long last = 0;
    time_t start = static_cast<time_t>(quarter * kQuarterHour);
    // The strict bounds keep first + kOffsetBias within 1 and 2^20 - 1, so it cannot spill into
    // the quarter-hour bits.
    if (OffsetAt(start, first) && OffsetAt(start + kQuarterHour - 1, last) && first == last && first > -kOffsetBias &&
        first < kOffsetBias) {
        known_.store((static_cast<uint64_t>(quarter + 1) << 20) | static_cast<uint64_t>(first + kOffsetBias),
                     std::memory_order_relaxed);
        out = BreakDown(utc, first);
        return true;
    }
    tm t{};
    if (!localtime_r(&utc, &t)) {
        return false;
    }
    out = FromTm(t);
    return true;
}

} // namespace veltplat::lnx
