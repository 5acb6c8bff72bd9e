// hmi_localtime.cpp — the panel's local time fields (see hmi_localtime.h).
#include "hmi_localtime.h"

#include <ctime>

#include "hmi_page_priv.h"
#include "plat_clock.h"
#include "rt_time.h"

// Reads the real-time clock, adds 28800 s (8 x 3600) before splitting it into fields, and derives
// seconds from the milliseconds within the minute: 59000 gives 59.
void hmi_local_time(TIME_SHOW& t)
{
    struct timespec ts {};
    plat_clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += 28800;   // UTC+8
    ts.tv_nsec = 0;
    rtc_time_t r{};
    timespec_to_rtc(ts, &r, 0);
    t.year = r.year;
    t.month = r.month;
    t.day = r.day;
    t.hour = r.hour;
    t.minute = r.min;
    t.second = static_cast<uint16_t>(r.ms / 1000);
}
