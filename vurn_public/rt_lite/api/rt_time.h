// rt_time.h — calendar time of the terminal: seconds and nanoseconds to a
// calendar record and back.
//
// Every time stamp the terminal shows, stores or sends is an rtc_time_t. No
// time zone and no daylight rule is applied here: the terminal's local time is
// the system clock plus 28800 s, and callers add that offset before they
// convert. Pure functions without state or locks: any thread may call them,
// the 1 ms sampling thread included. Nothing here prints or logs; callers test
// the result.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

// One calendar time, in the field order of the IEC 60870-5 CP56Time2a tag
// (milliseconds, minutes, hours, day, month, year); the year is 16 bits wide
// and the record has no invalid, summer-time or day-of-week bits.
struct __attribute__((packed)) rtc_time_t {
    uint16_t ms;      // milliseconds within the minute: seconds * 1000 + ms, 0..59999
    uint8_t  min;     // 0..59
    uint8_t  hour;    // 0..23
    uint8_t  day;     // day of the month 1..31
    uint8_t  month;   // 1..12
    uint16_t year;    // years since 2000
};
static_assert(sizeof(rtc_time_t) == 8, "calendar record is 8 bytes");
static_assert(offsetof(rtc_time_t, ms) == 0 && offsetof(rtc_time_t, min) == 2 &&
              offsetof(rtc_time_t, hour) == 3 && offsetof(rtc_time_t, day) == 4 &&
              offsetof(rtc_time_t, month) == 5 && offsetof(rtc_time_t, year) == 6,
              "calendar record field order");

constexpr int RTC_YEAR_BASE = 2000;      // rtc_time_t.year counts from here

// Local seconds since 1970-01-01 00:00 (and nanoseconds) to a calendar record.
// is_round 0 truncates to the millisecond, non-zero rounds half up (which may
// carry into the next second, day, month or year).
// 0; -1 p_rtc null; -2 nanoseconds above 999 999 999 (record zeroed);
// -3 year before 2000 or beyond the 16-bit year field (record zeroed).
int timespec_to_rtc(struct timespec ts, rtc_time_t* p_rtc, int is_round);

// The same for the time of day only: fills hour, min and ms, leaves the date
// fields as they are. 0, -1, -2 as above.
int timespec_to_rtchms(struct timespec ts, rtc_time_t* p_rtc, int is_round);

// Calendar record to seconds and nanoseconds. 0 and *p_ts set; -1 when
// check_rtc rejects the record (or p_ts is null), *p_ts untouched.
int rtc_to_timespec(const rtc_time_t* p_rtc, struct timespec* p_ts);

// 1 when the record is a valid time of 2000..2099 (month lengths and
// February 29 in years divisible by 4 included), 0 otherwise (null included).
int check_rtc(const rtc_time_t* pct);

// Seconds since 1970-01-01 00:00 of a civil time (Gauss's day number). mon0 is
// 1..12. Unsigned 32-bit arithmetic, wrapping modulo 2^32: right up to
// 2106-02-07 06:28:15.
uint32_t _mktime(uint32_t year0, uint32_t mon0, uint32_t day, uint32_t hour,
                 uint32_t min, uint32_t sec);
