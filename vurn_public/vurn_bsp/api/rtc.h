// rtc.h — the real-time clock chip interface (RX8025 registers). On this board
// the chip is not written: a valid time is prepared in binary-coded decimal and a
// countdown of 5 ms ticks to its next whole second is armed, and nothing else
// happens. The clock service (main loop) writes; the 5 ms task counts down.
#pragma once
#include <cstdint>

#include "rt_time.h"

int rtc_init();                           // 0
// -11 null, -12 ms > 59999, -13 min > 59, -14 hour > 23, -15 day 0 or > 31,
// -16 month 0 or > 12, -17 year > 99; else the registers are prepared, 0.
int rtc_time_write(const rtc_time_t* tm);
void rtc_time_write_5ms();
