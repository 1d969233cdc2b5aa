// The local time of the date service, against the C library's own, across
// hour, day, year and offset changes in zones with whole, half and
// three-quarter hour offsets and odd historic ones.
#include "linux/local_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using veltplat::lnx::BreakDown;
using veltplat::lnx::LocalClock;
using veltplat::lnx::LocalTime;

class Zone {
public:
    explicit Zone(const char *tz) {
        if (const char *old = std::getenv("TZ")) {
            old_ = old;
            hadOld_ = true;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone() {
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

// Empty when both agree, else what differs.
std::string Differs(LocalClock &clock, time_t utc) {
    tm want{};
    LocalTime got{};
    if (!localtime_r(&utc, &want)) {
        return clock.Convert(utc, got) ? "converted what the C library cannot" : "";
    }
    if (!clock.Convert(utc, got)) {
        return "not converted";
    }
    if (got.year == want.tm_year + 1900 && got.month == want.tm_mon + 1 && got.day == want.tm_mday &&
        got.hour == want.tm_hour && got.minute == want.tm_min && got.second == want.tm_sec &&
        got.weekday == want.tm_wday && got.offsetSeconds == want.tm_gmtoff) {
        return "";
    }
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "at %lld: %04d-%02d-%02d %02d:%02d:%02d wd%d off%ld, want %04d-%02d-%02d %02d:%02d:%02d wd%d off%ld",
                  static_cast<long long>(utc), got.year, got.month, got.day, got.hour, got.minute, got.second,
                  got.weekday, got.offsetSeconds, want.tm_year + 1900, want.tm_mon + 1, want.tm_mday, want.tm_hour,
                  want.tm_min, want.tm_sec, want.tm_wday, want.tm_gmtoff);
    return buf;
}

// The instants where the zone's offset changes between 1960 and 2040, to a second.
std::vector<time_t> Transitions() {
    std::vector<time_t> found;
    const time_t from = -315619200; // 1960-01-01
    const time_t to = 2208988800;   // 2040-01-01
    auto offset = [](time_t t) {
        tm x{};
        localtime_r(&t, &x);
        return x.tm_gmtoff;
    };
    long last = offset(from);
    for (time_t t = from + 3600; t < to; t += 3600) {
        long now = offset(t);
        if (now != last) {
            time_t lo = t - 3600, hi = t; // offset(lo) == last, offset(hi) == now
            while (hi - lo > 1) {
                time_t mid = lo + (hi - lo) / 2;
                (offset(mid) == last ? lo : hi) = mid;
            }
            found.push_back(hi);
            last = now;
        }
    }
    return found;
}

TEST(LocalClockTest, AgreesWithTheCLibraryAcrossEveryOffsetChange) {
    const char *zones[] = {"UTC0",           "Europe/Berlin",   "America/New_York", "Australia/Lord_Howe",
                           "Asia/Kathmandu", "Africa/Monrovia", "America/St_Johns", "Pacific/Apia",
                           "Europe/Dublin"};
    for (const char *name : zones) {
        SCOPED_TRACE(name);
        Zone zone(name);
        LocalClock clock;
        std::vector<time_t> changes = Transitions();
        if (std::string(name) != "UTC0") {
            ASSERT_FALSE(changes.empty()) << "no zone data for " << name;
        }
        for (time_t change : changes) {
            // Every second around the change, forwards, then a few backwards.
            for (time_t t = change - 1000; t <= change + 1000; t++) {
                ASSERT_EQ(Differs(clock, t), "");
            }
            for (time_t t = change + 1000; t >= change - 1000; t -= 97) {
                ASSERT_EQ(Differs(clock, t), "");
            }
        }
        // Hour, day, month and year changes, and the seconds either side of them.
        for (time_t t = 0; t < 2208988800; t += 86400 * 7 + 3607) {
            for (time_t d : {-1, 0, 1, 1799, 3599}) {
                ASSERT_EQ(Differs(clock, t + d), "");
            }
        }
        // Before 1970 the clock asks the C library every time.
        for (time_t t : {time_t{-1}, time_t{-86401}, time_t{-315619200}}) {
            ASSERT_EQ(Differs(clock, t), "");
        }
    }
}

TEST(LocalClockTest, BreaksDownCalendarEdges) {
    struct Case {
        int64_t utc;
        long offset;
        LocalTime want;
    } cases[] = {
        {0, 0, {1970, 1, 1, 0, 0, 0, 4, 0}},
        {951782400, 0, {2000, 2, 29, 0, 0, 0, 2, 0}},     // a leap day of a 400th year
        {4107542399, 0, {2100, 2, 28, 23, 59, 59, 0, 0}}, // 2100 has no leap day
        {4107542400, 0, {2100, 3, 1, 0, 0, 0, 1, 0}},
        {1735689599, 3600, {2025, 1, 1, 0, 59, 59, 3, 3600}},       // a year begun by the offset
        {1735689600, -20700, {2024, 12, 31, 18, 15, 0, 2, -20700}}, // and one not yet ended
        {-1, 0, {1969, 12, 31, 23, 59, 59, 3, 0}},
    };
    for (const Case &c : cases) {
        LocalTime got = BreakDown(c.utc, c.offset);
        SCOPED_TRACE(c.utc);
        EXPECT_EQ(got.year, c.want.year);
        EXPECT_EQ(got.month, c.want.month);
        EXPECT_EQ(got.day, c.want.day);
        EXPECT_EQ(got.hour, c.want.hour);
        EXPECT_EQ(got.minute, c.want.minute);
        EXPECT_EQ(got.second, c.want.second);
        EXPECT_EQ(got.weekday, c.want.weekday);
        EXPECT_EQ(got.offsetSeconds, c.want.offsetSeconds);
    }
}

} // namespace
