// sys_time.h — the device's local time (system clock + 28800 s) and setting it
// everywhere: the co-processor's clock through its time packet, the Linux
// clock and the hardware clock through the command layer (recorded, never
// run, off the board). Main loop only, except sys_time_change (5 ms task, on
// its own record).
#pragma once
#include "rt_time.h"

#include <cstdint>

constexpr long SYS_LOCAL_OFFSET_S = 28800;     // local time is UTC+8
constexpr int64_t GPS_LOCAL_OFFSET_S = 28800;

void sys_time_get(rtc_time_t* p);
int  sys_time_set(rtc_time_t* pct);            // -1 invalid calendar time or a failed step, else 0
int  sys_time_set_rmt(rtc_time_t* pct);
void sys_time_check(void);
void clk_app(void);
rtc_time_t* sys_time_change(rtc_time_t* p);     // one minute on
