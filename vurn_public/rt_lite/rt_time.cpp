// rt_time.cpp — calendar conversions (see rt_time.h).
#include "rt_time_priv.h"

#include <cstring>

const uint16_t __mon_yday[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

namespace {

constexpr uint32_t NS_PER_SEC = 1000000000u;
constexpr uint32_t NS_PER_MS = 1000000u;
constexpr uint32_t NS_HALF_MS = 500000u;

bool is_leap(int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int64_t div_floor(int64_t a, int64_t b)
{
    return a / b - (a % b < 0 ? 1 : 0);
}

// Leap days from year 1 through the end of year n (floor division, so it also
// holds for n <= 0).
int64_t leaps_thru_end_of(int64_t n)
{
    return div_floor(n, 4) - div_floor(n, 100) + div_floor(n, 400);
}

// Steps shared by both conversions: the nanosecond check, the millisecond
// part with optional rounding and the time of day. Returns 0 or -2; on
// success *days holds the day number since 1970 (rounding carry included).
int fill_time_of_day(const struct timespec& ts, rtc_time_t* p_rtc, int is_round, int64_t* days)
{
    const uint32_t ns = static_cast<uint32_t>(ts.tv_nsec);
    if (ns > NS_PER_SEC - 1) return -2;

    // Floor division: a time of day is never negative, even for instants
    // before 1970 (which the date conversion rejects anyway).
    const int64_t s = static_cast<int64_t>(ts.tv_sec);
    int64_t d = div_floor(s, RTC_SECS_PER_DAY);
    int64_t tod = s % RTC_SECS_PER_DAY;          // seconds of the day, 0..86399
    if (tod < 0) tod += RTC_SECS_PER_DAY;

    uint32_t msec;
    if (!is_round) {
        msec = ns / NS_PER_MS;
    } else if (ns + NS_HALF_MS > NS_PER_SEC - 1) {
        // 999.5 ms and above carry into the next second (and maybe the next day).
        msec = (ns + NS_HALF_MS - NS_PER_SEC) / NS_PER_MS;
        if (++tod == RTC_SECS_PER_DAY) {
            tod = 0;
            ++d;
        }
    } else {
        msec = (ns + NS_HALF_MS) / NS_PER_MS;
    }

    p_rtc->hour = static_cast<uint8_t>(tod / 3600);
    p_rtc->min = static_cast<uint8_t>((tod % 3600) / 60);
    p_rtc->ms = static_cast<uint16_t>((tod % 60) * 1000 + msec);
    *days = d;
    return 0;
}

}  // namespace

int timespec_to_rtc(struct timespec ts, rtc_time_t* p_rtc, int is_round)
{
    if (!p_rtc) return -1;
    int64_t days = 0;
    if (fill_time_of_day(ts, p_rtc, is_round, &days) != 0) {
        std::memset(p_rtc, 0, sizeof *p_rtc);
        return -2;
    }

    // Gregorian iteration from 1970: guess the year from 365-day years and
    // correct by the leap days between; converges in a few rounds.
    int64_t y = 1970;
    while (days < 0 || days >= (is_leap(y) ? 366 : 365)) {
        const int64_t g = y + days / 365 - (days % 365 < 0 ? 1 : 0);
        days -= (g - y) * 365 + leaps_thru_end_of(g - 1) - leaps_thru_end_of(y - 1);
        y = g;
    }

    const int64_t year = y - RTC_YEAR_BASE;
    if (year < 0 || year > UINT16_MAX) {
        std::memset(p_rtc, 0, sizeof *p_rtc);
        return -3;
    }

    const uint16_t* row = __mon_yday[is_leap(y) ? 1 : 0];
    int m = 12;
    if (days < row[11]) {
        m = 1;
        while (m < 11 && row[m] <= days) ++m;   // row[m] is the start of month m + 1
    }
    p_rtc->year = static_cast<uint16_t>(year);
    p_rtc->month = static_cast<uint8_t>(m);
    p_rtc->day = static_cast<uint8_t>(days - row[m - 1] + 1);
    return 0;
}

int timespec_to_rtchms(struct timespec ts, rtc_time_t* p_rtc, int is_round)
{
    if (!p_rtc) return -1;
    rtc_time_t tmp = *p_rtc;
    int64_t days = 0;
    if (fill_time_of_day(ts, &tmp, is_round, &days) != 0) {
        std::memset(p_rtc, 0, sizeof *p_rtc);
        return -2;
    }
    p_rtc->hour = tmp.hour;
    p_rtc->min = tmp.min;
    p_rtc->ms = tmp.ms;
    return 0;
}

int check_rtc(const rtc_time_t* pct)
{
    if (!pct) return 0;
    if (pct->year >= RTC_YEAR_LIMIT) return 0;
    if (pct->month < 1 || pct->month > 12) return 0;
    if (pct->day < 1 || pct->day > 31) return 0;
    if (pct->hour > 23 || pct->min > 59 || pct->ms > 59999) return 0;
    // Within 2000..2099 divisible by 4 is the Gregorian leap rule.
    if (pct->month == 2 && pct->day > ((pct->year % 4 == 0) ? 29 : 28)) return 0;
    if ((pct->month == 4 || pct->month == 6 || pct->month == 9 || pct->month == 11) &&
        pct->day > 30)
        return 0;
    return 1;
}

int rtc_to_timespec(const rtc_time_t* p_rtc, struct timespec* p_ts)
{
    if (!p_ts || !check_rtc(p_rtc)) return -1;
    p_ts->tv_sec = static_cast<time_t>(_mktime(p_rtc->year + RTC_YEAR_BASE, p_rtc->month,
                                               p_rtc->day, p_rtc->hour, p_rtc->min,
                                               p_rtc->ms / 1000u));
    p_ts->tv_nsec = static_cast<long>(p_rtc->ms % 1000u) * static_cast<long>(NS_PER_MS);
    return 0;
}

uint32_t _mktime(uint32_t year0, uint32_t mon0, uint32_t day, uint32_t hour, uint32_t min,
                 uint32_t sec)
{
    // March is month 1 and February the last, so the leap day ends the year.
    uint32_t m = mon0 - 2u;
    uint32_t y = year0;
    if (mon0 == 1u || mon0 == 2u) {
        m += 12u;
        y -= 1u;
    }
    const uint32_t days = y / 4u - y / 100u + y / 400u + 367u * m / 12u + day + y * 365u - 719499u;
    return ((days * 24u + hour) * 60u + min) * 60u + sec;
}

uint32_t mktimehms(uint32_t hour, uint32_t min, uint32_t sec)
{
    return hour * 3600u + min * 60u + sec;
}
