// rt_time_priv.h — what the folder's own files share of rt_time, beside its contract
// api/rt_time.h.
#pragma once
#include "api/rt_time.h"

constexpr int64_t RTC_SECS_PER_DAY = 86400;

constexpr int RTC_YEAR_LIMIT = 100;      // check_rtc accepts years 2000..2099

// Days of the year before the first of each month; the last column is the
// year's length. Row 0 common years, row 1 leap years.
extern const uint16_t __mon_yday[2][13];

// hour * 3600 + min * 60 + sec.
uint32_t mktimehms(uint32_t hour, uint32_t min, uint32_t sec);
