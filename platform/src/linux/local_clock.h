// The local wall-clock time of an instant, without the C library's time-zone
// work on every call: the zone's offset is asked for once per quarter hour of
// UTC and the broken-down time is worked out from it. Zones change their
// offset on quarter hours; a quarter hour whose two ends disagree is asked
// for call by call.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace veltplat::lnx {

struct LocalTime {
    int year;
    int month; // 1..12
    int day;   // 1..31
    int hour;
    int minute;
    int second;
    int weekday;        // 0 is Sunday
    long offsetSeconds; // east of UTC
};

class LocalClock {
public:
    // False when the C library cannot place the instant.
    bool Convert(time_t utc, LocalTime &out);

private:
    // (quarter hour + 1) << 20 | (offset + kOffsetBias); 0 while nothing is known.
    std::atomic<uint64_t> known_{0};
};

// The broken-down time of utc + offsetSeconds, on the proleptic Gregorian calendar.
LocalTime BreakDown(int64_t utc, long offsetSeconds);

} // namespace veltplat::lnx
